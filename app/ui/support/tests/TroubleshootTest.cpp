/*
 * Tests the troubleshooting page in three layers. The model sends the stored VPN name and password
 * to the login endpoint and turns the reply into a status; the controller turns that status, the
 * last server and the protocol setting into a screen with its actions; the connection state page
 * brings the controller forward when a failed attempt is posted and puts it away again on
 * dismissal. Tests feed the first layer with scripted replies and often enter the second directly
 * through showStatus(). The recorded events, links and notifications show what each action did.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QUrlQuery>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "SupportFixture.h"
#include "appkit/Storyboard.h"
#include "appkit/StoryboardSegue.h"
#include "appkit/Strings.h"
#include "appkit/TabViewController.h"
#include "dashboard/ConnectionStateViewController.h"
#include "foundation/AppPreferences.h"
#include "foundation/PreservedPreferences.h"
#include "foundation/User.h"
#include "panels/DashboardTopBar.h"
#include "shell/PageRegistry.h"
#include "shell/PlaceholderPage.h"
#include "support/TroubleshootViewController.h"

namespace korvex::test {
namespace {

using Status = TroubleshootModel::UserStatus;
using Screen = TroubleshootViewController::Screen;
using B = support::LocalBackend;

// The argument is the list of VPN users in the login reply, and it may be empty. The tests vary
// this list and keep the rest of the reply fixed.
nlohmann::json loginBody(nlohmann::json usernames) {
    return {{"client_id", 1001}, {"uuid", "u"},       {"is_migrated", true}, {"vpn_usernames", std::move(usernames)},
            {"method", "email"}, {"token", "t"}};
}

// A successful login with a single VPN user whose status is the given word, so that a difference
// in the result can come from that word alone.
support::ScriptedResponse withStatus(const char* status) {
    return B::json(200, B::envelope(200, "OK",
                                    loginBody(nlohmann::json::array({{{"username", "vpn_user_7"},
                                                                      {"status", status},
                                                                      {"billing_cycle", "1"},
                                                                      {"payment_gateway", "card"},
                                                                      {"expiry_date", ""},
                                                                      {"expiry_reason", ""},
                                                                      {"hosting_id", "1"}}}))));
}

// A preferences window stand-in: the segue records that it ran and hands over a tab view.
class RecordingSegue final : public appkit::StoryboardSegue {
public:
    using appkit::StoryboardSegue::StoryboardSegue;
    // The selected tab is read at the moment the segue runs, so the test sees a pane only if it
    // was chosen before that. A destination that is not a tab view is counted but leaves the index
    // as it was.
    void perform() override {
        ++performed;
        if (auto* tabs = qobject_cast<appkit::TabViewController*>(destinationController()))
            selectedTab = tabs->selectedTabViewItemIndex();
    }
    // Static because the segue is created inside the storyboard, where the test has no hold on the
    // object. Nothing here resets the count, so another test that runs this segue would have to
    // allow for earlier runs.
    static inline int performed = 0;
    // Stays -1 until a segue has run with a tab view as its destination.
    static inline int selectedTab = -1;
};

class TroubleshootTest : public SupportFixture {
protected:
    // Both halves of the credential are stored, since the check sends nothing if either is absent.
    // Tests that need a gap remove one themselves.
    TroubleshootTest() {
        setAccount("vpn_user_7", "uuid-7");
        User::makeStandard().setVpnPassword("vpn-secret-7");
    }
    // The controller comes from the storyboard, as it does in the app. The result is a plain
    // pointer: tests either put it in a unique_ptr or hand it to the window or the page that shows
    // it.
    TroubleshootViewController* makeController() {
        auto* controller = qobject_cast<TroubleshootViewController*>(
            appkit::Storyboard::named(PageRegistry::storyboardName).instantiateController("TroubleshootViewController"));
        EXPECT_NE(controller, nullptr);
        controller->model.eventTracker = tracker();
        return controller;
    }
    // Runs one check on a fresh model and waits for its status. Without a reply the backend is
    // left to give its own answer, or, where a credential is missing, not to be asked at all.
    Status check(std::optional<support::ScriptedResponse> reply) {
        if (reply) backend_->script("/user/login/v3", {*reply});
        TroubleshootModel model;
        std::optional<Status> status;
        model.checkCredentials([&](Status s) { status = s; });
        EXPECT_TRUE(waitFor([&] { return status.has_value(); }));
        // The fallback matters only after a timeout, which the line above has already recorded as
        // a failure.
        return status.value_or(Status::Valid);
    }
    // Collects one property from each event of the given name, in the order they were tracked, so
    // comparing with a one-element list also proves that the event came exactly once.
    std::vector<std::string> eventTexts(const char* event, const char* key) const {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < recorder_->tracked.size(); ++i)
            if (recorder_->tracked[i].event == event) out.push_back(recorder_->text(i, key));
        return out;
    }
    std::size_t dismissals() const {
        std::size_t n = 0;
        for (const auto& p : posted_) n += p.name == "DismissTroubleshootForUTC";
        return n;
    }
    // Only the server type differs between callers; the controller uses it to tell a dedicated IP
    // from an ordinary country server.
    void storeLastConnection(ServerType type) {
        LastConnection last;
        last.server = std::make_shared<Server>("NL", "Netherlands", type, "NL");
        AppPreferences::makeStandard().setLastConnection(last);
    }
};

TEST_F(TroubleshootTest, TheCredentialCheckTurnsEveryReplyIntoAStatus) {
    struct Case {
        const char* name;
        std::optional<support::ScriptedResponse> reply;
        Status status;
    };
    // The account is called invalid only when the reply says something about the credentials:
    // codes 1002 and 1003, no VPN user, or a status that is not usable. Other refusals and a
    // failing server give Valid, so a backend problem does not send the user off to repair a
    // working account.
    const std::vector<Case> cases{
        {"the demo backend's own answer", std::nullopt, Status::Invalid},
        {"no VPN users", B::json(200, B::envelope(200, "OK", loginBody(nlohmann::json::array()))), Status::Invalid},
        {"disabled", withStatus("disabled"), Status::Disabled},
        {"expired", withStatus("expired"), Status::Expired},
        {"active", withStatus("active"), Status::Valid},
        {"inactive", withStatus("inactive"), Status::Invalid},
        {"refused 1002", B::json(200, B::envelope(1002, "Wrong")), Status::Invalid},
        {"refused 1003", B::json(200, B::envelope(1003, "Wrong")), Status::Invalid},
        {"other refusal", B::json(200, B::envelope(500, "Busy")), Status::Valid},
        {"server down", B::json(503, nlohmann::json::object()), Status::Valid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(check(c.reply), c.status);
    }
    const auto sent = backend_->received("/user/login/v3");
    // One request per case, which shows that failed replies are not tried again.
    ASSERT_EQ(sent.size(), cases.size());
    const auto body = nlohmann::json::parse(sent.back().body);
    EXPECT_EQ(body["username"], "vpn_user_7");
    EXPECT_EQ(body["password"], "vpn-secret-7");
    // An expired account is not a changed password: nothing may sign the user out for it.
    EXPECT_FALSE(PreservedPreferences::makeStandard().passwordChanged());
    for (const auto& p : posted_) EXPECT_NE(p.name, "PasswordChanged");
}

TEST_F(TroubleshootTest, WithoutAStoredCredentialNothingIsSentAndTheStatusIsInvalid) {
    // The first pass takes away the name and keeps the password. The second puts the name back and
    // removes the password, so each gap is tested by itself.
    for (const bool dropName : {true, false}) {
        SCOPED_TRACE(dropName);
        if (dropName) (void)defaults_->remove("UserPreferences.vpnUsername");
        else {
            setAccount("vpn_user_7", "uuid-7");
            User::makeStandard().setVpnPassword(std::nullopt);
        }
        EXPECT_EQ(check(std::nullopt), Status::Invalid);
    }
    EXPECT_TRUE(backend_->received("/user/login/v3").empty());
}

TEST_F(TroubleshootTest, EachStatusShowsItsScreenAndReportsItsOutcome) {
    struct Case {
        const char* name;
        Status status;
        std::optional<ServerType> last;
        bool automatic;
        Screen screen;
        const char* title;
        const char* outcome;
    };
    // The last server and the protocol setting matter only for a valid account. There a dedicated
    // IP leads to support, the automatic protocol to the active screen, and a protocol chosen by
    // hand to the advice to switch. All three report the same outcome, "switch".
    const std::vector<Case> cases{
        {"expired", Status::Expired, std::nullopt, true, Screen::expired, "troubleshoot.account.expired.title", "expired"},
        {"disabled", Status::Disabled, std::nullopt, true, Screen::disabled, "troubleshoot.account.disabled.title",
         "disabled"},
        {"invalid", Status::Invalid, std::nullopt, true, Screen::invalid, "troubleshoot.account.invalid.title", "invalid"},
        {"dedicated IP", Status::Valid, ServerType::DedicatedIp, false, Screen::contactSupport,
         "troubleshoot.contact.support.title", "switch"},
        {"automatic protocol", Status::Valid, ServerType::Country, true, Screen::accountActive,
         "troubleshoot.account.active.title", "switch"},
        {"chosen protocol", Status::Valid, ServerType::Country, false, Screen::switchAutomaticProtocol,
         "troubleshoot.switch.automatic.protocol.title", "switch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written only when a case names a server type. The value remains for later cases, so the
        // cases without one stand first.
        if (c.last) storeLastConnection(*c.last);
        PreservedPreferences::makeStandard().setAutomaticProtocol(c.automatic);
        recorder_->tracked.clear();
        std::unique_ptr<TroubleshootViewController> controller(makeController());
        // The stale result must be replaced by the new outcome, while the protocol has to pass
        // through to the event unchanged.
        controller->model.utcProperties = foundation::Dictionary{{"result", foundation::Value("stale")},
                                                                 {"protocol", foundation::Value("UDP")}};
        // Asking for the view builds it, so showStatus() has its widgets to fill in.
        controller->view();
        controller->showStatus(c.status);
        EXPECT_EQ(controller->screen(), c.screen);
        EXPECT_EQ(controller->userStatusTitle, appkit::Strings::localized(c.title));
        EXPECT_TRUE(controller->primaryAction());
        EXPECT_EQ(controller->tertiaryButtonText, std::nullopt);
        // Every button a screen shows does something.
        EXPECT_EQ(controller->secondaryButtonText.has_value(), controller->secondaryAction() != nullptr);
        EXPECT_EQ(eventTexts("app_complete_troubleshoot", "result"), std::vector<std::string>{c.outcome});
        EXPECT_EQ(recorder_->text(0, "protocol"), "UDP");
    }
}

TEST_F(TroubleshootTest, TheCheckRunsOncePerConnectionAttempt) {
    auto* controller = show(makeController());
    EXPECT_TRUE(backend_->received("/user/login/v3").empty()) << "no attempt stored, nothing to check";
    // The check is started by the page being shown, so a new showing needs a hide first. The queue
    // is drained after each step so that both changes are noticed separately.
    const auto reshow = [&] {
        controller->view()->hide();
        runUntilIdle();
        controller->view()->show();
        runUntilIdle();
    };
    // The replies wait while held, so that the check can be seen in flight whatever the load.
    struct Replies {
        std::mutex mutex;
        std::condition_variable changed;
        // Guarded by the mutex, as is the queue: the test changes them on its own thread while the
        // route handler reads them on the server's.
        bool held = false;
        std::deque<support::ScriptedResponse> queue;
        // Wakes a waiting handler on every change. After hold(true) the handler finds the flag set
        // and goes back to waiting.
        void hold(bool on) {
            std::lock_guard lock(mutex);
            held = on;
            changed.notify_all();
        }
    };
    // Shared with the route handler, which stays with the server and may still be running after
    // this function has returned.
    auto replies = std::make_shared<Replies>();
    replies->queue = {withStatus("expired"), withStatus("disabled")};
    // Lets the replies go on every way out of the test. If it ended while they were held, the
    // handler would wait for good and the server could not finish its request.
    const struct Release {
        std::shared_ptr<Replies> replies;
        ~Release() { replies->hold(false); }
    } release{replies};
    backend_->server().route("POST", "/user/login/v3", [replies](const support::RecordedRequest&) {
        std::unique_lock lock(replies->mutex);
        // The condition is tested before waiting, so a reply that is not held goes out at once.
        replies->changed.wait(lock, [&] { return !replies->held; });
        // Only two checks are expected. A third gets an error reply, because taking the front of
        // an empty queue would be undefined.
        if (replies->queue.empty()) return B::json(500, nlohmann::json::object());
        auto reply = replies->queue.front();
        replies->queue.pop_front();
        return reply;
    });
    AppPreferences::makeStandard().setOnGoingConnectionId("1000.5");
    // Two showings with the same attempt id. The second finds the attempt already checked, so one
    // request and one event are expected afterwards.
    for (int showing = 0; showing < 2; ++showing) {
        reshow();
        EXPECT_TRUE(waitFor([&] { return !controller->loading; }));
    }
    EXPECT_EQ(backend_->received("/user/login/v3").size(), 1u);
    EXPECT_EQ(eventTexts("app_complete_troubleshoot", "result"), std::vector<std::string>{"expired"});
    EXPECT_TRUE(controller->buttonPrimary->isVisible());
    EXPECT_EQ(controller->buttonPrimary->text(), appkit::Strings::localized("troubleshoot.account.expired.button.primary"));

    // A new id makes the next showing check again and use up the second reply, which says
    // disabled.
    AppPreferences::makeStandard().setOnGoingConnectionId("2000.5");
    // Must come before the page is shown. Otherwise the reply could arrive before the loading
    // state has been looked at.
    replies->hold(true);
    reshow();
    EXPECT_TRUE(controller->loading);
    EXPECT_FALSE(controller->buttonPrimary->isVisible()) << "no old action while checking";
    replies->hold(false);
    EXPECT_TRUE(waitFor([&] { return !controller->loading; }));
    EXPECT_EQ(controller->screen(), Screen::disabled);
    EXPECT_EQ(backend_->received("/user/login/v3").size(), 2u);
}

TEST_F(TroubleshootTest, EachActionTracksItsSolutionOpensItsPageAndDismissesWhenItShould) {
    // Puts a tab view with three plain pages where the preferences window would be, so the test
    // can see which pane was chosen without opening the real one.
    appkit::Storyboard::named(PageRegistry::storyboardName)
        .registerController("RecordingPreferences", [] {
            auto* tabs = new appkit::TabViewController;
            for (const char* pane : {"General", "Protocols", "Advanced"}) tabs->addTabViewItem(new PlaceholderPage(pane));
            return tabs;
        });
    appkit::Storyboard::named(PageRegistry::storyboardName)
        .registerSegue("", "seguePreferences", "RecordingPreferences",
                       [](const QString& id, appkit::ViewController* source, appkit::ViewController* destination) {
                           return std::make_unique<RecordingSegue>(id, source, destination);
                       });
    using A = TroubleshootViewController;
    struct Case {
        const char* name;
        // Actions are called through member pointers, without a click, so each can be tested
        // whatever screen would offer it.
        void (A::*action)();
        bool withArticle;
        std::optional<std::string> solution;
        std::optional<QString> openedPath;
        bool dismisses;
    };
    // An empty solution means that no event is expected, and an empty path that no link is opened.
    // The article action without an article does nothing at all, not even dismiss. The invalid
    // case stands last because it signs the user out, which the final check confirms.
    const std::vector<Case> cases{
        {"renew", &A::renewNowPrimaryActionHandler, false, "renew", "/applinks/renew", false},
        {"live chat", &A::liveChatActionHandler, false, "contact livechat", "/live-chat", true},
        {"disabled", &A::disablePrimaryActionHandler, false, "contact support", "/live-chat", false},
        {"article", &A::activeTertiaryActionHandler, true, "contact support", "/kb/dns", true},
        {"no article", &A::activeTertiaryActionHandler, false, std::nullopt, std::nullopt, false},
        {"preferences", &A::openAppPreferences, false, "switch protocol", std::nullopt, true},
        {"locations", &A::activePrimaryActionHandler, false, "switch location", std::nullopt, true},
        {"cancel", &A::cancelButtonClicked, false, "cancel", std::nullopt, true},
        {"invalid", &A::invalidPrimaryActionHandler, false, "logout", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorder_->tracked.clear();
        opened_.clear();
        posted_.clear();
        std::unique_ptr<TroubleshootViewController> controller(makeController());
        controller->view();
        // A solution left over from earlier properties must be overwritten by the one the action
        // reports; otherwise the event would carry "stale".
        controller->utcProperties = foundation::Dictionary{{"solution", foundation::Value("stale")}};
        controller->model.utcProperties = controller->utcProperties;
        if (c.withArticle) {
            // The article's address reaches the controller through the error of the failed
            // attempt, just as it does when a connection fails in the app.
            AppError error;
            error.url = "https://help.korvexvpn.test/kb/dns";
            controller->setTroubleshootRequest(controller->utcProperties, error);
        }
        (controller.get()->*c.action)();
        runUntilIdle();
        EXPECT_EQ(eventTexts("app_click_cta_troubleshoot", "solution"),
                  c.solution ? std::vector<std::string>{*c.solution} : std::vector<std::string>{});
        if (c.openedPath) {
            ASSERT_EQ(opened_.size(), 1u);
            EXPECT_EQ(opened_[0].path(), *c.openedPath);
        } else {
            EXPECT_TRUE(opened_.empty());
        }
        EXPECT_EQ(dismissals(), c.dismisses ? 1u : 0u);
    }
    // Only the preferences case runs the segue, so one run in the whole loop is right.
    EXPECT_EQ(RecordingSegue::performed, 1);
    // The panes were added as General, Protocols, Advanced, so index 1 is the second of them.
    EXPECT_EQ(RecordingSegue::selectedTab, 1) << "the Protocols pane";
    EXPECT_FALSE(User::makeStandard().loggedIn()) << "signing out after invalid credentials";
}

TEST_F(TroubleshootTest, TheSwitchProtocolScreenOffersTheArticleOrLiveChat) {
    // A valid account with the automatic protocol off leads to the screen that suggests switching,
    // whose second button is tested here.
    PreservedPreferences::makeStandard().setAutomaticProtocol(false);
    struct Case {
        std::optional<std::string> url;
        const char* label;
        TroubleshootViewController::Action action;
    };
    // Only text that is an address as a whole counts as an article. In the middle case the address
    // follows the word "see", so the button falls back to live chat, as it does with no text.
    for (const auto& c : {Case{std::nullopt, "troubleshoot.account.active.button.primary",
                               &TroubleshootViewController::liveChatActionHandler},
                          Case{"see https://help.korvexvpn.test/kb", "troubleshoot.account.active.button.primary",
                               &TroubleshootViewController::liveChatActionHandler},
                          Case{"https://help.korvexvpn.test/kb", "troubleshoot.account.active.button.tertiary",
                               &TroubleshootViewController::activeTertiaryActionHandler}}) {
        SCOPED_TRACE(c.url.value_or("none"));
        std::unique_ptr<TroubleshootViewController> controller(makeController());
        controller->view();
        AppError error;
        error.url = c.url;
        controller->setTroubleshootRequest(std::nullopt, error);
        controller->showStatus(Status::Valid);
        EXPECT_EQ(controller->secondaryButtonText, appkit::Strings::localized(c.label));
        EXPECT_EQ(controller->secondaryAction(), c.action);
    }
}

TEST_F(TroubleshootTest, TheConnectionStatePageHandsOverTheFailedAttempt) {
    auto* troubleshoot = makeController();
    // The first controller becomes index 0 and the troubleshooting page index 1, which is what the
    // checks on the selected index refer to.
    ConnectionStateViewController page(new PlaceholderPage("content"), troubleshoot);
    page.view();
    runUntilIdle();
    AppError error;
    error.url = "https://help.korvexvpn.test/kb/tcp";
    // The request carries two things: the properties for tracking, which end up in utcProperties,
    // and the error, whose address becomes the article link.
    center_->post("RequestTroubleshootForUTC",
                  TroubleshootRequest{{{"error_code", foundation::Value(7001)}}, error});
    runUntilIdle();
    EXPECT_EQ(page.selectedTabViewItemIndex(), 1);
    ASSERT_TRUE(troubleshoot->utcProperties.has_value());
    EXPECT_TRUE(troubleshoot->utcProperties->contains("error_code"));
    EXPECT_EQ(troubleshoot->supportArticleURL, QUrl("https://help.korvexvpn.test/kb/tcp"));
    // A later failure without a link keeps the article found before.
    error.url.reset();
    // Sent with empty properties and no address, so only the article kept from the first request
    // can satisfy the next check.
    center_->post("RequestTroubleshootForUTC", TroubleshootRequest{{}, error});
    runUntilIdle();
    EXPECT_EQ(troubleshoot->supportArticleURL, QUrl("https://help.korvexvpn.test/kb/tcp"));
    // Cancelling posts the dismissal notification, and the page answers it by going back to its
    // content at index 0.
    troubleshoot->cancelButtonClicked();
    runUntilIdle();
    EXPECT_EQ(page.selectedTabViewItemIndex(), 0);
}

}  // namespace
}  // namespace korvex::test
