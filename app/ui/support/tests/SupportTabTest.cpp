/*
 * Drives the Support tab through its widgets and checks what the user sees, what the backend
 * receives and which links are opened. Most tests get the page from tab(), which builds and shows
 * it on first use, then act through type(), paste() and submit(), each of which drains the main
 * queue before returning. Replies come from the local backend, either its own or one scripted just
 * before the click, and waitFor() bridges the time until they arrive. The last test covers the
 * separate ticket sheet, which shares the sending behaviour but guards against blank messages
 * differently.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "SupportFixture.h"
#include "appkit/Strings.h"
#include "appkit/testing/SheetProbe.h"
#include "foundation/User.h"
#include "kit/CustomView.h"
#include "kit/SupportButton.h"
#include "shell/PageRegistry.h"
#include "support/FaqWebView.h"
#include "support/PlaceholderTextView.h"
#include "support/SupportTicketViewController.h"
#include "support/SupportViewController1.h"
#include "support/TicketForm.h"

namespace korvex::test {
namespace {

using Pane = SupportViewController1::SupportPane;

class SupportTabTest : public SupportFixture {
protected:
    // The page is created on the first call and the same one is returned afterwards, so a test can
    // prepare the account or the backend before anything is shown.
    SupportViewController1& tab() {
        if (!tab_) {
            tab_ = qobject_cast<SupportViewController1*>(PageRegistry::makePage(PageRegistry::Tab::Support1));
            EXPECT_NE(tab_, nullptr);
            // Has to come before show(): showing the page already tracks an FAQ view, which would
            // otherwise miss the recorder.
            tab_->eventTracker = tracker();
            show(tab_);
        }
        return *tab_;
    }
    // The order is FAQ, ticket form, live chat, and the expected vectors in the tests rely on it.
    std::vector<bool> visiblePanes() {
        auto& t = tab();
        return {t.faqView->isVisible(), t.supportTicketView->isVisible(), t.liveChatView->isVisible()};
    }
    std::size_t faqViews() const {
        std::size_t n = 0;
        for (const auto& e : recorder_->tracked) n += e.event == "app_view_faqs";
        return n;
    }
    // Sends one key event per character, as a user typing would, whereas paste() inserts the whole
    // text in a single step.
    void type(const QString& text) {
        tab().textViewMessage->setFocus();
        QTest::keyClicks(tab().textViewMessage, text);
        runUntilIdle();
    }
    void paste(const QString& text) {
        tab().textViewMessage->insertPlainText(text);
        runUntilIdle();
    }
    void submit() {
        QTest::mouseClick(tab().submitButton, Qt::LeftButton);
        runUntilIdle();
    }

    SupportViewController1* tab_ = nullptr;
};

TEST_F(SupportTabTest, PaneButtonsShowOnePaneAndMarkTheirButton) {
    auto& t = tab();
    EXPECT_EQ(visiblePanes(), (std::vector{true, false, false})) << "opens on the FAQ";
    struct Case {
        std::function<void()> click;
        std::vector<bool> panes;
        // Null means that neither of the two pane buttons is marked, which is the case for live
        // chat because it is reached by a link.
        const SupportButton* selected;
    };
    // The cases run on one page, each starting from the pane the previous one left. The FAQ case
    // therefore proves a return from live chat, and the last one calls the tap handler directly
    // instead of clicking.
    const std::vector<Case> cases{
        {[&] { QTest::mouseClick(t.btn_support, Qt::LeftButton); }, {false, true, false}, t.btn_support},
        {[&] { QTest::mouseClick(t.liveChatLink, Qt::LeftButton); }, {false, false, true}, nullptr},
        {[&] { QTest::mouseClick(t.btn_faq, Qt::LeftButton); }, {true, false, false}, t.btn_faq},
        {[&] { t.handleTap1(); }, {false, true, false}, t.btn_support},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        cases[i].click();
        runUntilIdle();
        EXPECT_EQ(visiblePanes(), cases[i].panes);
        for (auto* button : {t.btn_faq, t.btn_support}) {
            const bool selected = button == cases[i].selected;
            EXPECT_EQ(button->currentColor(), selected ? *button->selectedColor() : *button->deselectedColor());
        }
    }
}

TEST_F(SupportTabTest, TheFaqIsRevealedAfterAFixedPauseOnEveryShowing) {
    auto& t = tab();
    // The second pass starts from the hide and show at the end of the first, so it checks that the
    // pause begins again and that each showing tracks one more FAQ view.
    for (int showing = 1; showing <= 2; ++showing) {
        SCOPED_TRACE(showing);
        EXPECT_FALSE(t.webView->webView()->isVisible());
        EXPECT_TRUE(t.faqActivityIndicator->isVisible());
        EXPECT_EQ(faqViews(), std::size_t(showing));
        // The two steps enclose the moment of reveal: at 0.79 seconds the page is still hidden, at
        // 0.81 it is visible.
        advance(0.79);
        EXPECT_FALSE(t.webView->webView()->isVisible()) << "held back, loaded or not";
        advance(0.02);
        EXPECT_TRUE(t.webView->webView()->isVisible());
        EXPECT_FALSE(t.faqActivityIndicator->isVisible());
        EXPECT_TRUE(t.webView->reloadTimer().isActive());
        // Another page, then the tab again; no hourly reload meanwhile.
        t.view()->hide();
        runUntilIdle();
        EXPECT_FALSE(t.webView->reloadTimer().isActive());
        t.view()->show();
        runUntilIdle();
    }
}

TEST_F(SupportTabTest, ShowingTheTabAgainKeepsThePaneAndClearsTheForm) {
    auto& t = tab();
    t.support_tappedWithSender();
    // Leaves an error line behind, and the typed text below leaves a draft, so that the next
    // showing has both to clear.
    submit();
    ASSERT_EQ(t.errorLabel->text(), "Message can not be empty.");
    EXPECT_TRUE(backend_->received("/ticket/create").empty()) << "a blank message is never sent";
    type("half a thought");
    t.view()->hide();
    runUntilIdle();
    t.view()->show();
    runUntilIdle();
    EXPECT_EQ(visiblePanes(), (std::vector{false, true, false}));
    EXPECT_TRUE(t.textViewMessage->toPlainText().isEmpty());
    EXPECT_FALSE(t.errorLabel->isVisible());
}

TEST_F(SupportTabTest, BlankMessagesAreRefused) {
    auto& t = tab();
    t.support_tappedWithSender();
    // Covers an empty text, spaces alone, and a mix of spaces, line breaks and a tab. Each one has
    // to bring up the error by itself.
    for (const QString& blank : {QString(), QString("   "), QString(" \n\n \t")}) {
        t.textViewMessage->setPlainText(blank);
        submit();
        EXPECT_EQ(t.errorLabel->text(), "Message can not be empty.");
        EXPECT_TRUE(t.errorLabel->isVisible());
    }
    EXPECT_TRUE(backend_->received("/ticket/create").empty());
}

TEST_F(SupportTabTest, APastedMessageOverTheLimitIsCutAndTheCutTextIsSent) {
    auto& t = tab();
    t.support_tappedWithSender();
    // Of the 2000 characters the last 500 are dropped, leaving 1500. The cut happens on insertion,
    // before anything is submitted.
    paste(QString(2000, 'x'));
    EXPECT_EQ(t.textViewMessage->toPlainText(), QString(1500, 'x'));
    ASSERT_NE(window_->attachedSheet(), nullptr) << "the limit alert";
    EXPECT_TRUE(sheetText().contains(appkit::Strings::localized("character.limit.exceeded.messsage")));
    // The alert is closed first so that the click on the submit button reaches the form beneath
    // it.
    ASSERT_TRUE(appkit::testing::pressButton(window_.get(), "OK"));
    runUntilIdle();
    submit();
    ASSERT_TRUE(waitFor([&] { return !backend_->received("/ticket/create").empty(); }));
    const auto body = nlohmann::json::parse(backend_->received("/ticket/create").back().body);
    EXPECT_EQ(body["message"].get<std::string>(), std::string(1500, 'x'));
}

TEST_F(SupportTabTest, ASentTicketShowsItsNumberAndAFailedOneKeepsTheText) {
    auto& t = tab();
    t.support_tappedWithSender();
    type("The app cannot reach Amsterdam.");
    submit();
    // The busy state is checked before waitFor(), because handling the reply enables the button
    // again and hides the indicator.
    EXPECT_FALSE(t.submitButton->isEnabled()) << "one ticket at a time";
    EXPECT_TRUE(t.activityIndicator->isVisible());
    ASSERT_TRUE(waitFor([&] { return window_->attachedSheet() != nullptr; }));
    const auto number = User::makeStandard().supportTicketNo();
    ASSERT_TRUE(number && number->starts_with("KV-"));
    EXPECT_TRUE(sheetText().contains(QString::fromStdString(*number)));
    EXPECT_TRUE(t.textViewMessage->toPlainText().isEmpty());
    EXPECT_TRUE(t.submitButton->isEnabled());
    EXPECT_FALSE(t.activityIndicator->isVisible());
    ASSERT_TRUE(appkit::testing::pressButton(window_.get(), "OK"));
    runUntilIdle();

    // Scripted only now, so that the first ticket gets the backend's normal answer and the second
    // one fails.
    backend_->script("/ticket/create", {support::LocalBackend::json(503, nlohmann::json::object())});
    type("Still failing.");
    submit();
    // A failure attaches no sheet, so the wait watches the form's own state instead of the window.
    ASSERT_TRUE(waitFor([&] { return !t.form().submitting(); }));
    EXPECT_EQ(t.errorLabel->text(), appkit::Strings::localized("api.unknown.error.message"));
    EXPECT_EQ(t.textViewMessage->toPlainText(), "Still failing.") << "kept to send again";
    EXPECT_EQ(window_->attachedSheet(), nullptr);
    // The failed ticket must leave the number stored by the first one untouched.
    EXPECT_EQ(User::makeStandard().supportTicketNo(), number);
}

TEST_F(SupportTabTest, AccountChangesClearTheErrorLine) {
    auto& t = tab();
    t.support_tappedWithSender();
    submit();
    ASSERT_TRUE(t.errorLabel->isVisible());
    for (const char* name : {"UserPreferences.LoggedInChanged", "VPNAccountDidChangeNotification"}) {
        // The error is set again for each notification. Otherwise the first would clear it and the
        // second would pass without doing anything.
        t.form().setErrorMessage(QString("stale"));
        center_->post(name, false);
        runUntilIdle();
        EXPECT_FALSE(t.form().errorMessage().has_value()) << name;
        EXPECT_FALSE(t.errorLabel->isVisible()) << name;
    }
}

TEST_F(SupportTabTest, LiveChatAndTheMemberAreaOpenInTheBrowser) {
    auto& t = tab();
    setAccount("vpn_user_7", "uuid-7");
    // Each button sits in a pane of its own, so the matching tap handler is called before the
    // click.
    t.handleTap2();
    QTest::mouseClick(t.liveChatButton, Qt::LeftButton);
    t.handleTap1();
    QTest::mouseClick(t.memberAreaButton, Qt::LeftButton);
    ASSERT_EQ(opened_.size(), 2u);
    EXPECT_EQ(opened_[0].host(), "chat.korvexvpn.test");
    EXPECT_EQ(opened_[1].path(), "/applinks/tickets");
}

TEST_F(SupportTabTest, TheSheetSendsOnlyAMessageThatIsNotBlankAndKeepsItOnFailure) {
    auto* sheet = show(new SupportTicketViewController);
    sheet->view();
    runUntilIdle();
    // Unlike the tab, which accepts the click and shows an error, the sheet keeps its button
    // disabled until the message has something other than white space.
    EXPECT_FALSE(sheet->submitButton->isEnabled());
    sheet->textViewMessage->setPlainText(" \n ");
    EXPECT_FALSE(sheet->submitButton->isEnabled()) << "blank";
    backend_->script("/ticket/create", {support::LocalBackend::json(503, nlohmann::json::object())});
    sheet->textViewMessage->setPlainText("From the sheet.");
    ASSERT_TRUE(sheet->submitButton->isEnabled());
    QTest::mouseClick(sheet->submitButton, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !sheet->form().submitting(); }));
    EXPECT_EQ(sheet->errorLabel->text(), appkit::Strings::localized("api.unknown.error.message"));
    EXPECT_EQ(sheet->textViewMessage->toPlainText(), "From the sheet.");
    // The button is enabled again because the text was kept, so the user can send it once more.
    EXPECT_TRUE(sheet->submitButton->isEnabled());
}

}  // namespace
}  // namespace korvex::test
