/*
 * Declares the controller behind the dashboard's feedback question, which holds its own model and
 * announces through two notifications that the prompt was shown and that it was answered.
 */
#pragma once

#include <QString>

#include "appkit/ViewController.h"
#include "feedback/ConnectionRatingModel.h"
#include "feedback/DashboardFeedbackModel.h"

class QLabel;
class QPushButton;

namespace korvex {

// The dashboard's feedback prompt: one question with thumbs up and down, then a thank-you.
// Thumbs down opens the connection rating sheet on the prompt's window.
class DashboardFeedbackController final : public appkit::ViewController {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DashboardFeedbackController)

public:
    static constexpr const char* identifier = "DashboardFeedbackController";
    // Posted while the view loads, and just when the prompt is due.
    static constexpr const char* shownNotification = "FeedbackRatingsShown";
    // Posted as the thanks begin: right after thumbs up, or once the rating sheet has ended.
    static constexpr const char* givenNotification = "FeedbackRatingsGiven";

    explicit DashboardFeedbackController(DashboardFeedbackModel model = DashboardFeedbackModel::makeDefault(),
                                         QObject* parent = nullptr);

    const DashboardFeedbackModel& model() const { return model_; }
    const QString& feedbackText() const { return feedbackText_; }

    void thumbsUpButtonClicked();
    void thumbsDownButtonClicked();

    // These widgets are null until loadView has run; their Qt parents own them.
    QWidget* viewFeedback = nullptr;
    QWidget* viewFeedbackGreetings = nullptr;
    QLabel* questionLabel = nullptr;
    QPushButton* thumbsUpButton = nullptr;
    QPushButton* thumbsDownButton = nullptr;

protected:
    void loadView() override;
    void viewDidLoad() override;

private:
    void configurePrompt();
    void finishFeedback();
    void animateGreetings();
    void ratingSheetClosed();

    DashboardFeedbackModel model_;
    QString feedbackText_;
    // Set by thumbs up, or by thumbs down once the sheet has opened. Nothing resets it afterwards,
    // so one controller takes one answer.
    bool answered_ = false;
};

}  // namespace korvex
