// The feedback button, its prompt and the rating sheet as real widgets: the sheet's ticket
// goes to the local backend, the events to the recording analytics client.

#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <nlohmann/json.hpp>

#include "PanelsFixture.h"
#include "appkit/AnimationView.h"
#include "appkit/Storyboard.h"
#include "appkit/Strings.h"
#include "engine/Kelvo.h"
#include "engine/KelvoNotificationName.h"
#include "feedback/ConnectionRating.h"
#include "foundation/Bundle.h"
#include "feedback/DashboardFeedbackController.h"
#include "feedback/FeedbackContainerController.h"
#include "feedback/FeedbackScreens.h"
#include "foundation/AppPreferences.h"
#include "foundation/PreservedPreferences.h"
#include "shell/PageRegistry.h"

namespace korvex::test {
namespace {

// Looks up the wording by the same key the widgets are expected to use, so a changed translation
// does not break the expectations.
QString text(const char* key) { return appkit::Strings::localized(QString::fromUtf8(key)); }

// Opens the rating sheet on the fixture's window and works it with mouse clicks. Outcomes are read
// in three places: ended_ holds the sheet's response code, backend_ the ticket requests and
// recorder_ the analytics events.
class FeedbackScreenTest : public PanelsFixture {
protected:
    // The app's identifier names its data folder, where the reasons' copy lives.
    FeedbackScreenTest() {
        // Done in the constructor, so the bundle is in place before a derived fixture's
        // constructor or a test body builds a controller that needs its resources.
        foundation::Bundle::setMain(std::make_shared<foundation::Bundle>(
            KORVEX_RESOURCES_DIR,
            foundation::Dictionary{{"Application Bundle identifier", foundation::Value("com.korvexvpn.test")}},
            std::vector<std::string>{"en"}));
    }

    // The bundled reasons, by title: "Slow speed" switches server, "Website or app blocked"
    // needs a comment, "Took too long to connect" needs none.
    ConnectionRating* openSheet() {
        // Cleared before the sheet begins, so a code left by an earlier sheet in the same test
        // cannot satisfy a wait for this one.
        ended_.reset();
        const bool shown = ConnectionRating::present(
            window_.get(), [this](int code) { ended_ = code; },
            ConnectionRatingModel(Kelvo::makeDefault(), tracker(), networking_, "cust-42"));
        // Queued work runs before the attached sheet is looked up. The result is null when present
        // refused, when no sheet is attached or when the sheet holds another controller, so
        // callers assert on it first.
        runUntilIdle();
        if (!shown || !window_->attachedSheet()) return nullptr;
        return qobject_cast<ConnectionRating*>(window_->attachedSheet()->contentViewController());
    }
    // Gives a reason's position in the list, which doubles as the id of its button in the options
    // group; an unlisted title gives -1.
    static int indexOf(const ConnectionRating& sheet, const std::string& title) {
        const auto& reasons = *sheet.reasons();
        for (std::size_t i = 0; i < reasons.size(); ++i)
            if (reasons[i].title == title) return static_cast<int>(i);
        return -1;
    }
    void choose(ConnectionRating& sheet, const std::string& title) {
        // For id -1 the group returns no button, so the assertion below names the missing title
        // instead of a null pointer being clicked. A failed assertion leaves only this helper; the
        // calling test goes on.
        auto* button = sheet.options->button(indexOf(sheet, title));
        ASSERT_NE(button, nullptr) << title;
        // A radio button reacts only over its indicator and text, while a click without a position
        // lands in the widget's centre, which may be blank in a wide row. The point 8 pixels from
        // the left edge hits the active part.
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
        runUntilIdle();
    }
    // Returns once the local work is done, not when the ticket has been answered; a test that
    // needs the answer still has to wait for ended_ or requestInProcess.
    void submit(ConnectionRating& sheet) {
        QTest::mouseClick(sheet.submitButton, Qt::LeftButton);
        runUntilIdle();
    }
    // Flattens each ticket to "message | uuid" in order of arrival, so one comparison covers both
    // fields: message "[Slow speed] buffering" with uuid "cust-42" becomes "[Slow speed] buffering
    // | cust-42".
    std::vector<std::string> ticketMessages() const {
        std::vector<std::string> out;
        for (const auto& request : backend_->received("/ticket/create")) {
            const auto body = nlohmann::json::parse(request.body, nullptr, false);
            out.push_back(body.value("message", std::string("<none>")) + " | " + body.value("uuid", std::string("<none>")));
        }
        return out;
    }
    // The latest match wins, because later hits overwrite earlier ones. The pointer leads into the
    // recorder's own list, so it should be read before more events are recorded or the list is
    // cleared.
    const RecordingTracking::Tracked* lastEvent(const std::string& name) const {
        const RecordingTracking::Tracked* found = nullptr;
        for (const auto& t : recorder_->tracked)
            if (t.event == name) found = &t;
        return found;
    }
    // Renders a property as text so that three cases stay apart: a missing key is "<absent>", a
    // value that is neither text nor flag is "<other>", and an empty text stays empty.
    static std::string value(const foundation::Dictionary& properties, const char* key) {
        auto it = properties.find(key);
        if (it == properties.end()) return "<absent>";
        if (auto text = it->second.toText()) return std::string(*text);
        if (auto flag = it->second.toBool()) return *flag ? "true" : "false";
        return "<other>";
    }
    // Joins the labels of whichever sheet is attached at the moment, be it the rating sheet or the
    // alert that follows it; with no sheet the result is empty.
    QString sheetText() const {
        QString all;
        if (auto* sheet = window_->attachedSheet())
            for (auto* label : sheet->findChildren<QLabel*>()) all += label->text() + "\n";
        return all;
    }

    // Response code of the sheet opened last, empty for as long as that sheet is open.
    std::optional<int> ended_;
};

// Every row works on a fresh sheet. A row with an error has to cancel its sheet, and a row with a
// ticket has to wait for its end, before the next row can attach another.
TEST_F(FeedbackScreenTest, TheSheetChecksItsInputThenFilesTheBracketedReasonAsATicket) {
    struct Case {
        const char* name;
        // Without a value no button is clicked, which leaves the sheet with no reason selected.
        std::optional<std::string> reason;
        QString comment;
        std::optional<const char*> error;  // the message shown, else the ticket sent
        std::string ticket;
    };
    // The expected tickets fix the spacing. Three typed blanks give the closing bracket, one
    // separating space and the three blanks, so nothing is trimmed; with an empty comment the
    // message stops at the bracket and has no trailing space.
    const std::vector<Case> cases{
        {"no reason chosen", std::nullopt, "", "connection.rating.error.no.option.selected", ""},
        {"required comment missing", "Website or app blocked", "", "connection.rating.error.no.comment", ""},
        {"blanks count as a comment", "Website or app blocked", "   ", std::nullopt,
         "[Website or app blocked]    " " | cust-42"},
        {"optional comment left out", "Took too long to connect", "", std::nullopt,
         "[Took too long to connect] | cust-42"},
        {"reason and comment", "Took too long to connect", "about a minute", std::nullopt,
         "[Took too long to connect] about a minute | cust-42"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The backend keeps the requests of earlier rows, so the counts below are compared with
        // this starting size and not with zero.
        const auto before = backend_->received("/ticket/create").size();
        auto* sheet = openSheet();
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(sheet->reasons() && sheet->reasons()->size() == 5u);
        // One button for each reason; choose depends on this match when it uses a position as a
        // button id.
        EXPECT_EQ(sheet->options->buttons().size(), 5);
        if (c.reason) choose(*sheet, *c.reason);
        sheet->messageBox->setText(c.comment);
        submit(*sheet);
        // Refused input is reported without a round trip: the message is there as soon as submit
        // returns, the request count has not moved and the sheet stays open.
        if (c.error) {
            EXPECT_EQ(sheet->errorMessage(), text(*c.error));
            EXPECT_TRUE(sheet->errorLabel->isVisible());
            EXPECT_EQ(backend_->received("/ticket/create").size(), before);
            QTest::mouseClick(sheet->cancelButton, Qt::LeftButton);
            runUntilIdle();
            EXPECT_EQ(ended_, ConnectionRating::cancelledResponse);
            continue;
        }
        // The ticket is answered asynchronously, so the end of the sheet is awaited before its
        // code and the request are examined.
        ASSERT_TRUE(waitFor([&] { return ended_.has_value(); })) << "the sheet never ended";
        EXPECT_EQ(ended_, ConnectionRating::submittedResponse);
        // Asserted rather than expected, because the next line calls back() on the list, which
        // must not be empty.
        ASSERT_EQ(backend_->received("/ticket/create").size(), before + 1);
        EXPECT_EQ(ticketMessages().back(), c.ticket);
        // A reason without the switch-server action leaves nothing behind.
        EXPECT_EQ(window_->attachedSheet(), nullptr);
    }
}

// Provokes the missing-comment error first, so that the second choice has both a visible error and
// another reason's placeholder to replace.
TEST_F(FeedbackScreenTest, ChoosingAnotherReasonReplacesThePlaceholderAndClearsTheError) {
    auto* sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    choose(*sheet, "Website or app blocked");
    submit(*sheet);
    ASSERT_EQ(sheet->errorMessage(), text("connection.rating.error.no.comment"));
    EXPECT_EQ(sheet->messageBox->placeholderText(), "Which website or app did not work?");
    choose(*sheet, "Something else");
    EXPECT_FALSE(sheet->errorMessage());
    EXPECT_FALSE(sheet->errorLabel->isVisible());
    EXPECT_EQ(sheet->selectedReason()->title, "Something else");
    EXPECT_EQ(sheet->messageBox->placeholderText(), "Please describe the problem");
    // Counting all checked buttons catches a first choice that stayed on, which would give 2.
    int checked = 0;
    for (auto* button : sheet->options->buttons()) checked += button->isChecked() ? 1 : 0;
    EXPECT_EQ(checked, 1) << "one choice at a time";
}

// Both ways out of the sheet report under the same event name and differ in their values, above
// all in "submit".
TEST_F(FeedbackScreenTest, SubmitAndCancelSendTheirEventsWithExactlyTheRatingKeys) {
    auto* sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    // Text is typed but no reason chosen: cancelling checks no input and still reports what was
    // typed.
    sheet->messageBox->setText("typed");
    QTest::mouseClick(sheet->cancelButton, Qt::LeftButton);
    runUntilIdle();
    EXPECT_EQ(ended_, ConnectionRating::cancelledResponse);
    const auto* cancelled = lastEvent("app_feedback_session");
    ASSERT_NE(cancelled, nullptr);
    // An empty text and not "<absent>": the key is sent even when no reason was chosen.
    EXPECT_EQ(value(cancelled->properties, "reason"), "");
    EXPECT_EQ(value(cancelled->properties, "comment"), "typed");
    EXPECT_EQ(value(cancelled->properties, "submit"), "false");

    sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    choose(*sheet, "Took too long to connect");
    submit(*sheet);
    ASSERT_TRUE(waitFor([&] { return ended_.has_value(); }));
    // Fetched anew, since the second sheet's event has the same name as the first one's and only
    // the latest is wanted.
    const auto* sent = lastEvent("app_feedback_session");
    ASSERT_NE(sent, nullptr);
    std::vector<std::string> keys;
    for (const auto& [key, v] : sent->properties) keys.push_back(key);
    // Comparing the whole list fails on an extra key as well as on a missing one. The names stand
    // in the order in which the dictionary is walked, here alphabetical, so a new key must be
    // inserted at its sorted place.
    EXPECT_EQ(keys, (std::vector<std::string>{"comment", "dialed_protocol_name", "prompt-type", "reason",
                                              "selected_protocol_name", "server_dns", "server_ip", "submit",
                                              "type"}));
    EXPECT_EQ(value(sent->properties, "reason"), "Took too long to connect");
    EXPECT_EQ(value(sent->properties, "submit"), "true");
    EXPECT_EQ(value(sent->properties, "type"), "rating");
    // This key is spelled with a hyphen, unlike its neighbours with underscores.
    EXPECT_EQ(value(sent->properties, "prompt-type"), "in-session");
}

TEST_F(FeedbackScreenTest, AFailedTicketKeepsTheSheetOpenWithItsTextAndCanBeSentAgain) {
    // One failing answer is scripted, for the first submission; the second one further down is
    // answered normally.
    backend_->script("/ticket/create", {support::ScriptedResponse{.status = 500, .body = "{}"}});
    auto* sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    choose(*sheet, "Slow speed");
    sheet->messageBox->setText("buffering");
    submit(*sheet);
    // These two checks must come before any wait, while the request is still unanswered.
    EXPECT_TRUE(sheet->requestInProcess());
    EXPECT_FALSE(sheet->submitButton->isEnabled()) << "one request at a time";
    // Waits for the request flag and not for ended_, because a failed ticket leaves the sheet open
    // and never sets a response code.
    ASSERT_TRUE(waitFor([&] { return !sheet->requestInProcess(); }));
    EXPECT_FALSE(ended_) << "the answer would be lost";
    // The scripted body carries no message of its own, and the sheet shows the general error text.
    EXPECT_EQ(sheet->errorMessage(), text("api.unknown.error.message"));
    EXPECT_EQ(sheet->messageBox->text(), "buffering");
    // A failure has an event name of its own and reports "submit" as false, although the button
    // was pressed.
    const auto* failed = lastEvent("app_fail_feedback_session");
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(value(failed->properties, "submit"), "false");
    EXPECT_EQ(value(failed->properties, "reason"), "Slow speed");
    EXPECT_FALSE(sheetText().contains(text("switch.server.alert.title"))) << "no switch offer after a failure";

    // Sent again, it goes through; the reason's action then offers another server.
    submit(*sheet);
    ASSERT_TRUE(waitFor([&] { return ended_.has_value(); }));
    EXPECT_EQ(ended_, ConnectionRating::submittedResponse);
    EXPECT_EQ(ticketMessages().back(), "[Slow speed] buffering | cust-42");
    // The offer is attached after the rating sheet has ended, so the event loop runs once more
    // before the labels of the new sheet are read.
    runUntilIdle();
    EXPECT_TRUE(sheetText().contains(text("switch.server.alert.title"))) << sheetText().toStdString();
}

// The prompt shown as the window's content, as the container's segue shows it inside the
// main window.
class FeedbackPromptTest : public FeedbackScreenTest {
protected:
    // Puts a new controller into the window on each call, so a pointer from an earlier call is out
    // of use afterwards. Preferences that decide what the prompt shows have to be stored before
    // the call.
    DashboardFeedbackController* showPrompt() {
        auto* prompt = new DashboardFeedbackController(DashboardFeedbackModel(
            Kelvo::makeDefault(), AppPreferences::makeStandard(), PreservedPreferences::makeStandard(), tracker(),
            User::makeStandard()));
        window_->setContentViewController(prompt);
        runUntilIdle();
        return prompt;
    }
    // Counts over the whole test so far: a second prompt that posts nothing leaves the number
    // where it was.
    std::size_t postedCount(const char* name) const {
        return static_cast<std::size_t>(
            std::count_if(posted_.begin(), posted_.end(), [&](const auto& n) { return n.name == name; }));
    }
};

TEST_F(FeedbackPromptTest, ADuePromptAsksAndReportsItselfAndOneNotDueSaysThanks) {
    AppPreferences::makeStandard().setOnGoingConnectionId("c-1");
    auto* prompt = showPrompt();
    EXPECT_TRUE(prompt->viewFeedback->isVisible());
    EXPECT_FALSE(prompt->viewFeedbackGreetings->isVisible());
    EXPECT_EQ(prompt->questionLabel->text(), text("connection.feedback.text.desired.outcome"));
    EXPECT_EQ(postedCount("FeedbackRatingsShown"), 1u);
    ASSERT_NE(lastEvent("app_view_session_prompt"), nullptr);

    // The ongoing and the answered connection are now both "c-1", so there is nothing left to ask.
    AppPreferences::makeStandard().setLastFeedbackConnectionId("c-1");
    PreservedPreferences::makeStandard().setDesiredOutcomeAchieved(true);
    // Only the events are cleared, so the event check below must find none, while the notification
    // count must stay at the 1 from the first prompt.
    recorder_->tracked.clear();
    prompt = showPrompt();
    EXPECT_FALSE(prompt->viewFeedback->isVisible());
    EXPECT_TRUE(prompt->viewFeedbackGreetings->isVisible());
    EXPECT_EQ(prompt->feedbackText(), text("connection.feedback.text.rating"));
    EXPECT_EQ(postedCount("FeedbackRatingsShown"), 1u);
    EXPECT_EQ(lastEvent("app_view_session_prompt"), nullptr);
}

// The checks come in two halves, before and after the sheet ends: the rating event is sent at the
// click, while the stored connection and the FeedbackRatingsGiven notification wait for the end.
TEST_F(FeedbackPromptTest, ThumbsDownStoresTheConnectionOnlyWhenTheSheetEnds) {
    AppPreferences::makeStandard().setOnGoingConnectionId("c-7");
    auto* prompt = showPrompt();
    QTest::mouseClick(prompt->thumbsDownButton, Qt::LeftButton);
    runUntilIdle();
    auto* sheet = window_->attachedSheet();
    ASSERT_NE(sheet, nullptr) << "no rating sheet";
    ASSERT_NE(qobject_cast<ConnectionRating*>(sheet->contentViewController()), nullptr);
    EXPECT_FALSE(sheet->isResizable());
    EXPECT_FALSE(AppPreferences::makeStandard().lastFeedbackConnectionId()) << "stored before the sheet ended";
    EXPECT_EQ(postedCount("FeedbackRatingsGiven"), 0u);
    const auto* rated = lastEvent("app_rate_session");
    ASSERT_NE(rated, nullptr);
    EXPECT_EQ(value(rated->properties, "rating"), "bad");

    // Cancelling counts as an end too: "c-7" is stored and the notification posted although no
    // ticket was filed.
    QTest::mouseClick(qobject_cast<ConnectionRating*>(sheet->contentViewController())->cancelButton, Qt::LeftButton);
    advance(1.0);
    EXPECT_EQ(AppPreferences::makeStandard().lastFeedbackConnectionId(), "c-7");
    EXPECT_EQ(postedCount("FeedbackRatingsGiven"), 1u);
    EXPECT_TRUE(prompt->viewFeedbackGreetings->isVisible());
    EXPECT_FALSE(prompt->viewFeedback->isVisible());
    EXPECT_FALSE(PreservedPreferences::makeStandard().desiredOutcomeAchieved()) << "thumbs down keeps the question";
}

TEST_F(FeedbackPromptTest, ThumbsDownOutsideAWindowShowsAndStoresNothing) {
    AppPreferences::makeStandard().setOnGoingConnectionId("c-8");
    // Never handed to window_, so its view sits in no window that could carry a sheet.
    DashboardFeedbackController prompt(DashboardFeedbackModel(Kelvo::makeDefault(), AppPreferences::makeStandard(),
                                                              PreservedPreferences::makeStandard(), tracker(),
                                                              User::makeStandard()));
    (void)prompt.view();
    // Called directly, as the button is not on screen to be clicked.
    prompt.thumbsDownButtonClicked();
    runUntilIdle();
    EXPECT_EQ(window_->attachedSheet(), nullptr);
    // Storing the connection hangs on the end of a sheet; with no sheet, "c-8" stays unanswered.
    EXPECT_FALSE(AppPreferences::makeStandard().lastFeedbackConnectionId());
    EXPECT_NE(lastEvent("app_rate_session"), nullptr) << "the answer itself is still reported";
}

// The button as the dashboard holds it: made by the storyboard, its view in a page.
class FeedbackContainerTest : public FeedbackScreenTest {
protected:
    // The screens are registered before the storyboard is asked for the container by its
    // identifier. The base constructor has already set the main bundle by then.
    FeedbackContainerTest() {
        registerFeedbackScreens();
        page_ = new appkit::ViewController;
        auto* root = new QWidget;
        // A fixed size gives the later geometry checks a definite area to lie within.
        root->resize(400, 600);
        page_->setView(root);
        window_->setContentViewController(page_);
        container_ = qobject_cast<FeedbackContainerController*>(
            appkit::Storyboard::named(PageRegistry::storyboardName)
                .instantiateController(FeedbackContainerController::identifier));
        // Two separate links: this one joins the controllers, the next one the widgets. Qt leaves
        // a widget hidden after setParent, so the button becomes visible only when it is shown
        // explicitly.
        page_->addChildViewController(container_);
        container_->view()->setParent(root);
        runUntilIdle();
    }
    // Posts the notification without touching the SDK's own state, then lets enough time pass for
    // the animation to reach its end.
    void state(KelvoConnectionState state) {
        Kelvo::ConnectionInfo info;
        info.state = state;
        foundation::NotificationCenter::defaultCenter().post(
            std::string(KelvoNotificationName::KelvoVPNStateNotification), info);
        advance(1.0);
    }
    // A controller may exist while its view is hidden, so both are checked, along with the
    // container that holds them.
    bool promptShown() const {
        auto* prompt = container_->showingController();
        return prompt && prompt->view()->isVisible() && container_->view()->isVisible();
    }
    // Includes the time for opening or closing, so it does not suit a test that measures time
    // itself.
    void click() {
        QTest::mouseClick(container_->feedbackButton, Qt::LeftButton);
        advance(1.0);
    }

    appkit::ViewController* page_ = nullptr;
    FeedbackContainerController* container_ = nullptr;
};

TEST_F(FeedbackContainerTest, ConnectedOpensThePromptOnceAndClicksToggleIt) {
    EXPECT_FALSE(container_->view()->isVisible()) << "hidden until a connection is up";
    AppPreferences::makeStandard().setOnGoingConnectionId("c-1");
    state(KelvoConnectionState::Connected);
    ASSERT_TRUE(promptShown());
    // Frames count from 0, so the last one is the total minus 1: the open state rests at the end
    // of the animation, the closed state at frame 0.
    EXPECT_EQ(container_->feedbackAnimationView->currentFrame(), container_->feedbackAnimationView->totalFrames() - 1);
    // The prompt and its button lie inside the page.
    const QRect page = container_->view()->parentWidget()->rect();
    // geometry() is relative to the parent widget, so each view is compared with the rect of the
    // one around it.
    EXPECT_TRUE(page.contains(container_->view()->geometry()));
    EXPECT_TRUE(container_->view()->rect().contains(container_->showingController()->view()->geometry()));

    state(KelvoConnectionState::Connected);
    EXPECT_TRUE(promptShown()) << "a repeated Connected closed the open prompt";
    click();
    EXPECT_FALSE(promptShown());
    EXPECT_EQ(container_->feedbackAnimationView->currentFrame(), 0);
    click();
    EXPECT_TRUE(promptShown());

    // A detail panel that opens closes the prompt; other objects change nothing.
    foundation::NotificationCenter::defaultCenter().post("ConnectionDetailOpen", false);
    // The text "true" is not a bool; only a bool that is true closes the prompt.
    foundation::NotificationCenter::defaultCenter().post("ConnectionDetailOpen", std::string("true"));
    runUntilIdle();
    EXPECT_TRUE(promptShown());
    foundation::NotificationCenter::defaultCenter().post("ConnectionDetailOpen", true);
    advance(1.0);
    EXPECT_FALSE(promptShown());

    // A disconnect hides the button itself, not just the prompt.
    state(KelvoConnectionState::Disconnected);
    EXPECT_FALSE(container_->view()->isVisible());
}

TEST_F(FeedbackContainerTest, AnSDKThatStartsConnectedShowsTheButtonOnlyWhenFeedbackIsDue) {
    // The SDK is already connected when KelvoSDKInitialized is posted below, so the container
    // meets the connection at start-up and not through a Connected notification.
    sdkControl_->setState(kelvosdk::KelvoVPNState::Connected);
    settle();
    struct Case {
        const char* name;
        std::optional<std::string> answered;
        bool shown;
    };
    AppPreferences::makeStandard().setOnGoingConnectionId("c-3");
    // Both rows use the same container, so the second also shows that a visible button is hidden
    // again once "c-3" is the answered connection.
    for (const auto& c : {Case{"unanswered", std::nullopt, true}, Case{"answered", "c-3", false}}) {
        SCOPED_TRACE(c.name);
        AppPreferences::makeStandard().setLastFeedbackConnectionId(c.answered);
        foundation::NotificationCenter::defaultCenter().post(std::string(KelvoNotificationName::KelvoSDKInitialized));
        advance(1.0);
        EXPECT_EQ(container_->view()->isVisible(), c.shown);
        EXPECT_EQ(container_->showingController(), nullptr) << "only a click or Connected opens the prompt";
    }
}

TEST_F(FeedbackContainerTest, AfterAnAnswerClicksWaitThenThePromptClosesAndTheButtonHides) {
    AppPreferences::makeStandard().setOnGoingConnectionId("c-2");
    state(KelvoConnectionState::Connected);
    ASSERT_TRUE(promptShown());
    auto* prompt = qobject_cast<DashboardFeedbackController*>(container_->showingController());
    ASSERT_NE(prompt, nullptr);
    QTest::mouseClick(prompt->thumbsUpButton, Qt::LeftButton);
    runUntilIdle();
    EXPECT_EQ(AppPreferences::makeStandard().lastFeedbackConnectionId(), "c-2");
    EXPECT_TRUE(PreservedPreferences::makeStandard().desiredOutcomeAchieved());
    // Clicked directly, because click() would add 1.0 of its own: 1.0 and 3.0 make 4.0, past the
    // moment at which the prompt closes.
    QTest::mouseClick(container_->feedbackButton, Qt::LeftButton);
    advance(3.0);
    EXPECT_TRUE(promptShown()) << "a click during the pause closed the prompt";
    // The two checks bracket the pause: the prompt is still open after 3.0 and gone by 3.3, and
    // the button goes with it since "c-2" is answered.
    advance(0.3);
    EXPECT_FALSE(promptShown());
    EXPECT_FALSE(container_->view()->isVisible());
}

}  // namespace
}  // namespace korvex::test
