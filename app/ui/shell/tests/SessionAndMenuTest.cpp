/*
 * Checks signing out, handling version replies and the application menu against a simulated VPN
 * manager, a recording analytics object and a network client that fails. SessionTest starts each
 * test with a signed-in user, an access token and a shown window to which alerts attach.
 * MenuHandlerTest adds a menu handler's collaborators on top of that. VPN state changes and
 * sign-outs settle in two stages: the SDK's work is drained first, then the event loop runs, and
 * only then are results read.
 */
#include "ShellFixture.h"

#include "api/AppManager.h"
#include "api/NetworkingProtocol.h"
#include "appkit/Alert.h"
#include "appkit/Menu.h"
#include "appkit/Window.h"
#include "appkit/Workspace.h"
#include "appkit/testing/SheetProbe.h"
#include "foundation/AppPreferences.h"
#include "foundation/EventTracking.h"
#include "foundation/PreservedPreferences.h"
#include "foundation/User.h"
#include "kelvosdk/testing/KelvoControl.h"
#include "kelvosdk/KelvoManager.h"
#include "api/OAuthService.h"
#include "engine/KorvexVPNService.h"
#include "shell/MainMenu.h"
#include "shell/SessionLogout.h"
#include "kit/SupportLinks.h"
#include "shell/ShellLinks.h"
#include "shell/StatusMenuOptionsHandler.h"
#include "shell/VersionCheck.h"

#include <QUrlQuery>
#include <QAction>
#include <QMenuBar>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace korvex::test {
namespace {

using kelvosdk::KelvoVPNState;

// Records just the two calls that wipe analytics data, so an empty list means that no sign-out
// reached the tracker.
class RecordingAnalytics final : public EventTracking {
public:
    void setUseIPAddressForGeoLocation(bool) override {}
    void timeEvent(std::string_view) override {}
    void track(std::string_view, std::optional<foundation::Dictionary>, std::optional<bool>) override {}
    void identify(std::string_view, bool, std::function<void()>) override {}
    void registerSuperProperties(const foundation::Dictionary&) override {}
    void clearSuperProperties() override { calls.push_back("clearSuperProperties"); }
    // The callback is dropped without being called, so code that waits for it does not go on in
    // these tests.
    void reset(std::function<void()>) override { calls.push_back("reset"); }
    std::vector<std::string> calls;
};

// A backend client whose every request fails, as with no network.
class FailingNetworking final : public NetworkingProtocol {
public:
    void perform(ApiCall call) override {
        ++requests;
        // Completes inside perform, so a test need not wait for a reply. The word "offline" in the
        // message is what the menu tests look for in the alert.
        call.complete(foundation::Error("NSURLErrorDomain", -1009, "The Internet connection appears to be offline."));
    }
    int requests = 0;
};

class SessionTest : public ShellFixture {
protected:
    SessionTest() {
        // Points the runtime folder at the fixture's temporary one, replacing a value already set,
        // before the manager is created. The destructor unsets it again.
        setenv("KORVEX_RUNTIME_DIR", dir_.c_str(), 1);
        manager_ = kelvosdk::KelvoManager::sharedInstanceWithKelvoConfiguration({});
        OAuthService::setShared(oauth_);
        oauth_->oauth()->setAccessToken("session-access");
        window_ = std::make_unique<appkit::Window>();
        window_->show();
        User user = User::makeStandard();
        user.setVpnUsername(std::string("vpnuser"));
        user.setLoggedIn(true);
        runUntilIdle();
        // Signing in during set-up may itself post notifications. The event loop runs first so
        // that queued ones arrive too, and then all are forgotten, which lets tests count from
        // zero.
        posted_.clear();
    }
    ~SessionTest() override {
        if (auto* sheet = window_->attachedSheet()) window_->endSheet(sheet);
        // SDK work finishes first and the event loop then delivers its results, both while the
        // window still exists.
        kelvosdk::KelvoControl::drain();
        runUntilIdle();
        window_.reset();
        OAuthService::setShared(nullptr);
        kelvosdk::KelvoControl::reset();
        unsetenv("KORVEX_RUNTIME_DIR");
    }
    void setState(KelvoVPNState state) {
        kelvosdk::KelvoControl(manager_).setState(state);
        // A failed assertion returns from this helper only; the calling test carries on.
        ASSERT_TRUE(kelvosdk::KelvoControl::drain());
        runUntilIdle();
    }
    // Each call builds a new tracker, but all of them report to the same analytics_, so calls adds
    // up within a test until it is cleared.
    EventTracker tracker() {
        return EventTracker(analytics_, AppPreferences::makeStandard(), PreservedPreferences::makeStandard());
    }
    // Joins title and body with a bar, so one search covers both. Empty means that no alert is
    // showing.
    QString sheetText() {
        runUntilIdle();
        appkit::Window* sheet = appkit::testing::sheetOn(window_.get());
        appkit::Alert* alert = sheet ? appkit::Alert::forWindow(sheet) : nullptr;
        return alert ? alert->messageText() + "|" + alert->informativeText() : QString();
    }

    std::shared_ptr<kelvosdk::KelvoManager> manager_;
    std::shared_ptr<OAuthService> oauth_ =
        std::make_shared<OAuthService>("127.0.0.1:9", "korvexvpn://callback", "QA", [] { return nullptr; });
    std::shared_ptr<RecordingAnalytics> analytics_ = std::make_shared<RecordingAnalytics>();
    std::unique_ptr<appkit::Window> window_;
};

TEST_F(SessionTest, LogoutWhileDisconnectedClearsTheSessionAtOnce) {
    KorvexVPNService::logout(Kelvo::makeDefault(), User::makeStandard(), ErrorSender{}, tracker());
    EXPECT_TRUE(sheetText().isEmpty());
    EXPECT_FALSE(oauth_->oauth()->accessToken().has_value());
    EXPECT_FALSE(User::makeStandard().loggedIn());
    EXPECT_FALSE(User::makeStandard().vpnUsername().has_value());
    // The order matters too: reset has to come before clearSuperProperties.
    EXPECT_EQ(analytics_->calls, (std::vector<std::string>{"reset", "clearSuperProperties"}));
    // Exactly one change is expected, which holds only because the constructor cleared the posts
    // from its own sign-in.
    ASSERT_EQ(postedCount("UserPreferences.LoggedInChanged"), 1u);
}

TEST_F(SessionTest, LogoutWhileConnectedOrConnectingAsksFirst) {
    struct Case {
        const char* name;
        KelvoVPNState state;
        int button;
        bool signedOut;
    };
    // Button 0 signs out and button 1 keeps the session. Asking is expected while connecting as
    // well as when connected.
    const Case cases[] = {
        {"connected, keep", KelvoVPNState::Connected, 1, false},
        {"connecting, keep", KelvoVPNState::Connecting, 1, false},
        {"connected, sign out", KelvoVPNState::Connected, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        User::makeStandard().setLoggedIn(true);
        // Set even for the connecting row, so that the later check can tell a flag left alone from
        // one cleared by signing out.
        AppManager::shared().lastVPNStateConnected = true;
        analytics_->calls.clear();
        setState(c.state);
        oauth_->oauth()->setAccessToken("session-access");
        KorvexVPNService::logout(Kelvo::makeDefault(), User::makeStandard(), ErrorSender{}, tracker());
        EXPECT_FALSE(sheetText().isEmpty());
        EXPECT_TRUE(User::makeStandard().loggedIn()) << "nothing is cleared before the answer";
        ASSERT_TRUE(appkit::testing::pressAlertButton(window_.get(), c.button));
        // The answer may start work in the SDK, so it is drained before the event loop delivers
        // the outcome.
        kelvosdk::KelvoControl::drain();
        runUntilIdle();
        EXPECT_EQ(User::makeStandard().loggedIn(), !c.signedOut);
        EXPECT_EQ(oauth_->oauth()->accessToken().has_value(), !c.signedOut);
        EXPECT_EQ(AppManager::shared().lastVPNStateConnected.load(), !c.signedOut);
        EXPECT_EQ(analytics_->calls.empty(), !c.signedOut);
        if (!c.signedOut) {
            EXPECT_EQ(manager_->getCurrentVPNStatus(), static_cast<std::int64_t>(c.state));
        } else {
            // Requires only that the VPN is no longer connected, without naming the state it has
            // to reach by now.
            EXPECT_NE(manager_->getCurrentVPNStatus(), static_cast<std::int64_t>(KelvoVPNState::Connected));
        }
    }
}

TEST_F(SessionTest, AVersionReplyIsAnnouncedThenRecorded) {
    struct Case {
        const char* name;
        std::optional<std::string> note;
        std::string recordedNote;
    };
    const Case cases[] = {
        {"with a note", "https://notes.example/2.0", "https://notes.example/2.0"},
        {"without a note", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An old record is stored first, so reading 0.1 or 2.0 tells whether the reply has been
        // recorded yet.
        AppPreferences::makeStandard().setUpdateAvailable(UpdateAvailable{"0.1", "0.1", "old"});
        std::optional<UpdateAvailable> seenByObserver;
        std::optional<bool> silent;
        // Reads the stored record from inside the notification, which is how the test sees the
        // order: 0.1 here means the reply was announced before it was written. The token is
        // declared after the variables the lambda refers to, so it is destroyed before them.
        auto token = center_->addObserver("VersionCheckApiResponded", [&](const foundation::Notification& n) {
            seenByObserver = AppPreferences::makeStandard().updateAvailable();
            if (const auto* reply = std::any_cast<VersionCheckReply>(&n.object)) silent = reply->silent;
        });
        int completions = 0;
        VersionCheck::handleVersionCheck(CheckUpdateVersionModel{"mac", "2.0", c.note}, true,
                                         AppPreferences::makeStandard(),
                                         [&](const foundation::Expected<CheckUpdateVersionModel>& r) {
                                             completions += r ? 1 : 0;
                                         });
        EXPECT_EQ(completions, 1);
        // Stays empty if nothing was posted or if the posted object is of another type. Passing it
        // also means the observer ran, so seenByObserver is safe to read below.
        ASSERT_TRUE(silent.has_value());
        EXPECT_TRUE(*silent);
        EXPECT_EQ(seenByObserver->availableVersion, "0.1");
        const UpdateAvailable record = AppPreferences::makeStandard().updateAvailable();
        EXPECT_EQ(record.availableVersion, "2.0");
        EXPECT_EQ(record.forcedTillVersion, "1.0.0");
        if (c.note) {
            EXPECT_EQ(record.releaseNoteURL, c.recordedNote);
        } else {
            // Without a note in the reply, a default release-notes link is recorded in place of
            // the old one. The row's recordedNote is not used here.
            EXPECT_NE(record.releaseNoteURL.find("release-notes"), std::string::npos) << record.releaseNoteURL;
        }
    }
}

// The callback gets the error once, while no notification is posted and the old 0.1 record stays.
TEST_F(SessionTest, AFailedVersionReplyOnlyReachesTheCaller) {
    AppPreferences::makeStandard().setUpdateAvailable(UpdateAvailable{"0.1", "0.1", "old"});
    int failures = 0;
    VersionCheck::handleVersionCheck(foundation::fail(foundation::Error("NSURLErrorDomain", -1009, "offline")), false,
                                     AppPreferences::makeStandard(),
                                     [&](const foundation::Expected<CheckUpdateVersionModel>& r) {
                                         failures += r ? 0 : 1;
                                     });
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(postedCount("VersionCheckApiResponded"), 0u);
    EXPECT_EQ(AppPreferences::makeStandard().updateAvailable().availableVersion, "0.1");
}

class MenuHandlerTest : public SessionTest {
protected:
    // The three set-up hooks only log their names, so their order can be compared. The handler
    // also receives the fixture's own manager and network client, so it must not outlive the
    // fixture.
    StatusMenuOptionsHandler::Core core() {
        StatusMenuOptionsHandler::Core core;
        core.startReachability = [this] { steps_.push_back("reachability"); };
        core.initializeAnalytics = [this] { steps_.push_back("analytics"); };
        core.initializeSDK = [this] { steps_.push_back("sdk"); };
        core.kelvoManager = [this] { return manager_; };
        core.networking = [this]() -> NetworkingProtocol* { return &networking_; };
        return core;
    }
    std::vector<std::string> steps_;
    FailingNetworking networking_;
};

TEST_F(MenuHandlerTest, TheCoreSetUpRunsAtCreationAndAfterEachSignIn) {
    StatusMenuOptionsHandler handler(core());
    center_->post("FetchNotifications");
    center_->post("FetchNotifications");
    const std::vector<std::string> once{"reachability", "analytics", "sdk"};
    std::vector<std::string> expected;
    // One round at creation and one for each of the two posts gives three rounds of three steps,
    // nine entries in all. The event loop is not run in between, so the set-up has to happen
    // during the post itself.
    for (int i = 0; i < 3; ++i) expected.insert(expected.end(), once.begin(), once.end());
    EXPECT_EQ(steps_, expected);
}

TEST_F(MenuHandlerTest, AFailedUpdateCheckSaysItFailedAndNeverUpToDate) {
    StatusMenuOptionsHandler handler(core());
    handler.checkForUpdate();
    EXPECT_EQ(networking_.requests, 1);
    const QString text = sheetText();
    // Looks for the error's own text and then rules out both spellings of the success message, so
    // a failure cannot pass for being up to date.
    EXPECT_TRUE(text.contains("offline")) << text.toStdString();
    EXPECT_FALSE(text.contains("up to date", Qt::CaseInsensitive)) << text.toStdString();
    EXPECT_FALSE(text.contains("upto-date")) << text.toStdString();
}

TEST_F(MenuHandlerTest, CheckingForUpdatesWhileConnectedAsksTheServiceToo) {
    setState(KelvoVPNState::Connected);
    StatusMenuOptionsHandler handler(core());
    handler.checkForUpdate();
    // Being connected must not stop the request from going out.
    EXPECT_EQ(networking_.requests, 1);
    EXPECT_FALSE(sheetText().contains("disconnect first")) << sheetText().toStdString();
}

TEST_F(MenuHandlerTest, EachApplicationMenuCommandReachesTheHandler) {
    std::vector<QUrl> opened;
    // Catches links instead of opening a browser. The opener refers to the local list, so it has
    // to be replaced before this test ends.
    appkit::Workspace::shared().setURLOpener([&opened](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    StatusMenuOptionsHandler handler(core());
    appkit::Menu* menu = MainMenu::install(*window_, handler);
    // Asserted, not just expected, because the next line takes the first action without a check.
    ASSERT_EQ(window_->menuBar()->actions().size(), 1);
    EXPECT_EQ(window_->menuBar()->actions()[0]->menu(), menu);
    EXPECT_EQ(menu->title(), "KorvexVPN");
    for (const char* id :
         {MainMenu::checkForUpdate, MainMenu::contactSupport, MainMenu::showFaq, MainMenu::logout, MainMenu::terminate}) {
        SCOPED_TRACE(id);
        ASSERT_NE(menu->item(id), nullptr);
        // A title that still begins with the key prefix would mean the string lookup found
        // nothing.
        EXPECT_FALSE(menu->item(id)->text().startsWith("app.menu.")) << "titles come from the string table";
    }

    struct Page {
        const char* item;
        std::int64_t appearance;  // stored: 1 light, 2 dark
        QUrl expected;
    };
    // The FAQ appears twice because its link follows the stored appearance: 2 gives faq(false) and
    // 1 gives faq(true).
    const Page pages[] = {{MainMenu::contactSupport, 2, SupportLinks::liveChat()},
                          {MainMenu::showFaq, 2, ShellLinks::faq(false)},
                          {MainMenu::showFaq, 1, ShellLinks::faq(true)}};
    for (const auto& page : pages) {
        SCOPED_TRACE(page.item);
        AppPreferences::makeStandard().setAppearance(page.appearance);
        // Emptied for each page, so a size of one counts this command alone.
        opened.clear();
        menu->item(page.item)->trigger();
        ASSERT_EQ(opened.size(), 1u);
        // Queries are left out of this comparison because the app adds its own items. They are
        // checked separately below.
        EXPECT_EQ(opened[0].adjusted(QUrl::RemoveQuery), page.expected.adjusted(QUrl::RemoveQuery));
        const QUrlQuery query(opened[0]);
        EXPECT_EQ(query.queryItemValue("platform"), "mac") << "the app's query items are added";
        if (page.expected.hasQuery()) {
            EXPECT_TRUE(opened[0].query().startsWith(page.expected.query())) << "the page's own query comes first";
        }
    }
    appkit::Workspace::shared().setURLOpener({});

    menu->item(MainMenu::checkForUpdate)->trigger();
    EXPECT_EQ(networking_.requests, 1);
    EXPECT_TRUE(sheetText().contains("offline")) << sheetText().toStdString();
    // Closes the failure alert, so it is no longer attached to the window when signing out is
    // tried.
    window_->endSheet(window_->attachedSheet());
    runUntilIdle();

    // Called by hand because the menu is never opened here; it brings the items' enabled state up
    // to date.
    menu->menuNeedsUpdate();
    ASSERT_TRUE(menu->item(MainMenu::logout)->isEnabled());
    // The VPN was never connected in this test, so signing out goes through without a question to
    // answer.
    menu->item(MainMenu::logout)->trigger();
    runUntilIdle();
    EXPECT_FALSE(User::makeStandard().loggedIn());
    EXPECT_FALSE(User::makeStandard().vpnUsername().has_value());
    EXPECT_FALSE(oauth_->oauth()->accessToken().has_value());
    menu->menuNeedsUpdate();
    EXPECT_FALSE(menu->item(MainMenu::logout)->isEnabled()) << "nobody is left to sign out";
}

}  // namespace
}  // namespace korvex::test
