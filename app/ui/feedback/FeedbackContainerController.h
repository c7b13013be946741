#pragma once

#include <QPointer>

#include "appkit/ViewController.h"
#include "feedback/FeedbackContainerModel.h"
#include "foundation/NotificationCenter.h"

namespace appkit {
class AnimationView;
}

namespace korvex {

// The dashboard's feedback button, a star that turns into a close mark, and the prompt it
// opens. Its view is a corner of the dashboard that lets clicks through outside its button
// and its prompt.
class FeedbackContainerController final : public appkit::ViewController {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FeedbackContainerController)

public:
    static constexpr const char* identifier = "FeedbackContainerController";
    static constexpr const char* segueFeedback = "segueFeedback";
    static constexpr const char* animationName = "feedback_star_to_close";

    explicit FeedbackContainerController(QObject* parent = nullptr);
    ~FeedbackContainerController() override;

    FeedbackContainerModel& model() { return model_; }
    bool hidden() const { return model_.hidden(); }
    appkit::ViewController* showingController() const { return showingController_; }

    void feedbackButtonClicked();

    QWidget* feedbackButton = nullptr;
    appkit::AnimationView* feedbackAnimationView = nullptr;

protected:
    void loadView() override;
    void viewDidLoad() override;
    void prepareForSegue(appkit::StoryboardSegue& segue, QObject* sender) override;

private:
    void setUpAnimationView();
    // Brings the view and the prompt in line with the model.
    void sync();
    bool promptPresented() const;
    void playAnimation(double from, double to);

    FeedbackContainerModel model_;
    QPointer<appkit::ViewController> showingController_;
    std::vector<foundation::ObserverToken> observers_;
};

}  // namespace korvex
