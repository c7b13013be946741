/*
 * Declares the controller of the Support page, which owns a TicketForm and keeps pointers to the
 * widgets it has to reach after building them. The tap handlers all come down to showPane, while
 * the ticket handlers pass to the form. The widget pointers stay null until loadView has run.
 */
#pragma once

#include <QPointer>

#include <optional>
#include <vector>

#include "foundation/EventTracker.h"
#include "shell/BaseViewController.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

namespace korvex {

class CustomView;
class FaqWebView;
class PlaceholderTextView;
class SupportButton;
class TicketForm;

// The Support tab: the FAQ page, the ticket form and a live-chat pane, one shown at a time.
class SupportViewController1 final : public BaseViewController {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SupportViewController1)

public:
    enum class SupportPane { faq = 0, ticket = 1, liveChat = 2 };
    // In seconds: the page is revealed 800 ms after viewDidAppear.
    static constexpr double revealDelay = 0.8;

    explicit SupportViewController1(QObject* parent = nullptr);
    ~SupportViewController1() override;

    TicketForm& form() const { return *form_; }
    EventTracker eventTracker = EventTracker::makeDefault();

    void showPane(SupportPane pane);
    // The sender is ignored; the method called decides the pane, so a call without an argument
    // does the same.
    void faq_tappedWithSender(QObject* sender = nullptr) { (void)sender; showPane(SupportPane::faq); }
    void support_tappedWithSender(QObject* sender = nullptr) { (void)sender; showPane(SupportPane::ticket); }
    void handleTap() { showPane(SupportPane::faq); }
    void handleTap1() { showPane(SupportPane::ticket); }
    void handleTap2() { showPane(SupportPane::liveChat); }
    void chatNowBtnPressed();
    void memberAreaClicked();
    void submitBtnClicked();
    void textDidChange();
    void loggedInPreferenceChanged();

    // These widgets belong to the view's widget tree, so this class does not delete them.
    QWidget* faqView = nullptr;
    SupportButton* btn_faq = nullptr;
    SupportButton* btn_support = nullptr;
    CustomView* liveChatView = nullptr;
    CustomView* supportTicketView = nullptr;
    FaqWebView* webView = nullptr;
    PlaceholderTextView* textViewMessage = nullptr;
    QPushButton* liveChatButton = nullptr;
    QProgressBar* activityIndicator = nullptr;
    QProgressBar* faqActivityIndicator = nullptr;
    QPushButton* submitButton = nullptr;
    QPushButton* memberAreaButton = nullptr;
    QPushButton* liveChatLink = nullptr;
    QLabel* errorLabel = nullptr;

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;
    void viewDidAppear() override;

private:
    void highlightPaneButton(SupportPane pane);
    void showForm();

    // Set in the constructor and parented to this controller, so form() can dereference it without
    // a check.
    TicketForm* form_ = nullptr;
};

}  // namespace korvex
