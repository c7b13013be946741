/*
 * Tests how the app delegate launches, manages the login item, tracks versions, reconnects after
 * wake and guards quitting. The fixture fills AppDelegate::Services with lambdas that log to one
 * list, so the order of outside effects can be compared directly. Connection state is set through
 * KelvoControl on the shared manager; because the SDK answers on its own threads, it has to be
 * drained and the event loop run before results are read. Quit tests go through Application, which
 * stays in a pending state while the sheet waits for an answer. Two small tests at the end cover
 * text helpers.
 */
#include "ShellFixture.h"

#include "api/AppManager.h"
#include "appkit/Application.h"
#include "appkit/LoginItems.h"
#include "appkit/Menu.h"
#include "appkit/Window.h"
#include "appkit/Workspace.h"
#include "appkit/testing/SheetProbe.h"
#include "foundation/AppPreferences.h"
#include "foundation/PreservedPreferences.h"
#include "foundation/User.h"
#include "kelvosdk/testing/KelvoControl.h"
#include "kelvosdk/KelvoManager.h"
#include "kit/Alert.h"
#include "shell/AppDelegate.h"
#include "shell/MainMenu.h"
#include "shell/StatusMenuOptionsHandler.h"

#include <QAction>
#include <QApplication>
#include <QDir>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace korvex::test {
namespace {

using kelvosdk::KelvoVPNState;

class AppDelegateTest : public ShellFixture {
protected:
    AppDelegateTest() {
        // Points the runtime directory at the test's own folder before the SDK manager is created.
        setenv("KORVEX_RUNTIME_DIR", dir_.c_str(), 1);
        manager_ = kelvosdk::KelvoManager::sharedInstanceWithKelvoConfiguration({});
        // Reads the flag when called, so a test can still set launcherRunning_ after the delegate
        // has been built.
        services_.isApplicationRunning = [this](const QString& id) {
            calls_.push_back("running " + id.toStdString());
            return launcherRunning_;
        };
        services_.postDistributedNotification = [this](const QString& name, const QString& object) {
            calls_.push_back("post " + name.toStdString() + " " + object.toStdString());
        };
        services_.requestNotificationAuthorization = [this] { calls_.push_back("authorization"); };
        services_.initializeSDK = [this](const User&) { calls_.push_back("sdk"); };
        services_.setLoginItemEnabled = [this](const QString& id, bool on) {
            calls_.push_back("login item " + id.toStdString() + (on ? " on" : " off"));
        };
        // Not logged, so lookups of the manager do not disturb the sequences that tests compare.
        services_.kelvoManager = [] { return kelvosdk::KelvoManager::sharedInstance(); };
        services_.saveContext = [this] { calls_.push_back("save"); };
        // The test runs the loop and posts the wake notification itself, so the application's main
        // queue driver and sleep watching are turned off.
        application_ = std::make_unique<appkit::Application>(
            *qApp, appkit::Application::Options{.installMainQueueDriver = false, .watchSleep = false});
        delegate_ = std::make_unique<AppDelegate>(services_);
        application_->setDelegate(delegate_.get());
    }
    ~AppDelegateTest() override {
        // Pending SDK work is delivered while the delegate still exists. The delegate is then
        // detached from the application before it is destroyed, so the application is not left
        // with a dangling pointer.
        kelvosdk::KelvoControl::drain();
        runUntilIdle();
        application_->setDelegate(nullptr);
        delegate_.reset();
        application_.reset();
        kelvosdk::KelvoControl::reset();
        // This flag is global to the process and would otherwise let a later test skip the quit
        // sheet.
        isRelaunching = false;
        unsetenv("KORVEX_RUNTIME_DIR");
    }

    // Sets the SDK state and waits until it has reached the main thread. A failed drain ends this
    // helper but not the calling test, as a fatal assertion returns only from its own function.
    void setState(KelvoVPNState state) {
        kelvosdk::KelvoControl(manager_).setState(state);
        ASSERT_TRUE(kelvosdk::KelvoControl::drain());
        runUntilIdle();
    }
    // Lets the SDK's and the firewall's threads answer, then moves the clock on.
    void settle(double seconds) {
        // Moves in small steps so that timers and SDK answers can trigger one another in turn.
        // Rounding makes the length a minimum: ten additions of 0.1 stay just below 1.0, so
        // settle(1.0) takes eleven steps.
        for (double t = 0; t < seconds; t += 0.1) {
            kelvosdk::KelvoControl::drain();
            runUntilIdle();
            advance(0.1);
        }
    }

    AppDelegate::Services services_;
    std::vector<std::string> calls_;
    bool launcherRunning_ = false;
    std::shared_ptr<kelvosdk::KelvoManager> manager_;
    std::unique_ptr<appkit::Application> application_;
    std::unique_ptr<AppDelegate> delegate_;
};

TEST_F(AppDelegateTest, TheLaunchSequenceRunsInOrderAndHandsOffToARunningLauncher) {
    launcherRunning_ = true;
    application_->finishLaunching();
    // The whole list is compared, so an extra call fails as well as a changed order. The login
    // item is on although the test sets nothing, which makes "on" the preference's starting value
    // here.
    const std::vector<std::string> expected{
        "running com.korvexvpn.KorvexVPNLauncher",
        "post killKorvexVPNLauncher com.korvexvpn.KorvexVPN",
        "authorization",
        "sdk",
        "login item com.korvexvpn.KorvexVPNLauncher on",
    };
    EXPECT_EQ(calls_, expected);
}

TEST_F(AppDelegateTest, WithNoLauncherRunningNothingIsPosted) {
    application_->finishLaunching();
    for (const auto& call : calls_) {
        EXPECT_EQ(call.find("post "), std::string::npos) << call;
    }
}

TEST_F(AppDelegateTest, TheLaunchWritesTheLoginItemOnlyWhileLaunchAtLoginIsOn) {
    // With the preference off the service is still called, but with false, and that is the last
    // effect of the launch.
    PreservedPreferences::makeStandard().setLaunchOnStartUp(false);
    application_->finishLaunching();
    EXPECT_EQ(calls_.back(), "login item com.korvexvpn.KorvexVPNLauncher off");
}

TEST_F(AppDelegateTest, TheLoginItemNamesTheLauncherBesideTheAppAndGoesWhenTurnedOff) {
    const auto config = dir_ / "config";
    // Sends the autostart entry to the test's folder, because this test uses the standard
    // services, which write real files, and not the logging ones.
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    const auto entry = config / "autostart" / "com.korvexvpn.KorvexVPNLauncher.desktop";
    AppDelegate::Services::standard().setLoginItemEnabled("com.korvexvpn.KorvexVPNLauncher", true);
    ASSERT_TRUE(std::filesystem::exists(entry));
    std::ifstream file(entry);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The launcher is looked for in the directory of the running executable, which here is the
    // test program's. The expected text is built with execLine, so the test does not depend on how
    // that function quotes the path.
    const auto launcher = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath("KorvexVPNLauncher");
    EXPECT_NE(text.find(appkit::LoginItems::execLine(launcher).toStdString()), std::string::npos) << text;
    AppDelegate::Services::standard().setLoginItemEnabled("com.korvexvpn.KorvexVPNLauncher", false);
    EXPECT_FALSE(std::filesystem::exists(entry));
    unsetenv("XDG_CONFIG_HOME");
}

TEST_F(AppDelegateTest, VersionTrackingStoresTheFirstVersionAndNotesAChange) {
    // With no version stored, the current one is recorded and the cache flag stays false.
    delegate_->trackVersionChange();
    EXPECT_EQ(AppPreferences::makeStandard().version(), "1.0.0 (1)");
    EXPECT_FALSE(User::makeStandard().readNotificationsFromFirestoreCache());
    // An older stored version makes the next call a change: the version is overwritten and the
    // flag becomes true.
    AppPreferences::makeStandard().setVersion(std::string("0.9.0 (1)"));
    delegate_->trackVersionChange();
    EXPECT_EQ(AppPreferences::makeStandard().version(), "1.0.0 (1)");
    EXPECT_TRUE(User::makeStandard().readNotificationsFromFirestoreCache());
}

TEST_F(AppDelegateTest, WakeReconnectsOnlyWhenAskedIdleAndSignedIn) {
    struct Case {
        const char* name;
        bool fromSleep;
        KelvoVPNState state;
        bool loggedIn;
        bool reconnects;
    };
    // The first row meets all three conditions; each later row breaks exactly one of them, so a
    // failure points at the condition that was ignored.
    const Case cases[] = {
        {"asked, idle, signed in", true, KelvoVPNState::Disconnected, true, true},
        {"not asked", false, KelvoVPNState::Disconnected, true, false},
        {"connected", true, KelvoVPNState::Connected, true, false},
        {"connecting", true, KelvoVPNState::Connecting, true, false},
        {"signed out", true, KelvoVPNState::Disconnected, false, false},
    };
    application_->finishLaunching();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The presence of this id is the sign of a reconnect, so one left by an earlier case must
        // be cleared.
        AppPreferences::makeStandard().setOnGoingConnectionId(std::nullopt);
        PreservedPreferences::makeStandard().setAutoConnectFromSleep(c.fromSleep);
        User::makeStandard().setLoggedIn(c.loggedIn);
        setState(c.state);
        appkit::Workspace::shared().notificationCenter().post(appkit::Workspace::didWakeNotification);
        // The loop is not run after the post, so the id has to be set while the notification is
        // being delivered.
        EXPECT_EQ(AppPreferences::makeStandard().onGoingConnectionId().has_value(), c.reconnects);
    }
}

TEST_F(AppDelegateTest, QuitAsksFirstWhileAConnectionIsUpOrComing) {
    struct Case {
        const char* name;
        KelvoVPNState state;
        bool relaunching;
        bool sheet;
    };
    const Case cases[] = {
        {"disconnected", KelvoVPNState::Disconnected, false, false},
        {"connecting", KelvoVPNState::Connecting, false, true},
        {"connected", KelvoVPNState::Connected, false, true},
        {"connected while relaunching", KelvoVPNState::Connected, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        isRelaunching = c.relaunching;
        setState(c.state);
        EXPECT_EQ(delegate_->applicationShouldTerminate() == appkit::TerminateReply::terminateLater, c.sheet);
        // No window exists in this test, so the sheet is looked up without a parent.
        appkit::Window* sheet = appkit::testing::sheetOn(nullptr);
        EXPECT_EQ(sheet != nullptr, c.sheet);
        // The second button is No, which calls off the quit and leaves the application usable for
        // the next case.
        if (sheet) sheet->endSheetSession(appkit::alertSecondButtonReturn);
        runUntilIdle();
    }
}

TEST_F(AppDelegateTest, NoKeepsTheAppAndTheConnection) {
    // Gives the quit sheet a window to attach to, so the button is pressed through that window.
    appkit::Window window;
    window.show();
    setState(KelvoVPNState::Connected);
    application_->terminate();
    ASSERT_TRUE(application_->isTerminationPending());
    ASSERT_TRUE(appkit::testing::pressAlertButton(&window, 1));
    // Covers the same six seconds in which the Yes test reaches termination, so a quit that was
    // merely delayed would show up here.
    settle(6.0);
    EXPECT_FALSE(application_->hasTerminated());
    EXPECT_FALSE(application_->isTerminationPending());
    EXPECT_EQ(manager_->getCurrentVPNStatus(), static_cast<std::int64_t>(KelvoVPNState::Connected));
}

TEST_F(AppDelegateTest, QuitFromTheApplicationMenuGoesThroughTheQuitGuard) {
    appkit::Window window;
    window.show();
    StatusMenuOptionsHandler handler(StatusMenuOptionsHandler::Core{});
    QAction* quit = MainMenu::install(window, handler)->item(MainMenu::terminate);
    ASSERT_NE(quit, nullptr);
    EXPECT_EQ(quit->shortcut(), QKeySequence(QKeySequence::Quit));

    setState(KelvoVPNState::Connected);
    quit->trigger();
    ASSERT_TRUE(application_->isTerminationPending());
    ASSERT_NE(appkit::testing::sheetOn(&window), nullptr) << "the quit sheet asks first";
    ASSERT_TRUE(appkit::testing::pressAlertButton(&window, 1));
    runUntilIdle();
    EXPECT_FALSE(application_->isTerminationPending());
    EXPECT_FALSE(application_->hasTerminated());

    // With the tunnel down the same menu item quits at once: no sheet is answered and the loop is
    // not run before the check.
    setState(KelvoVPNState::Disconnected);
    quit->trigger();
    EXPECT_TRUE(application_->hasTerminated());
    EXPECT_EQ(calls_.back(), "save");
}

TEST_F(AppDelegateTest, YesDisconnectsAndQuitsOnceTheTunnelIsDownEvenWithoutAWindow) {
    for (const auto state : {KelvoVPNState::Connected, KelvoVPNState::Connecting}) {
        SCOPED_TRACE(static_cast<int>(state));
        // The first pass ends with a terminated application, so the second needs a new one; the
        // delegate is kept for both.
        application_ = std::make_unique<appkit::Application>(
            *qApp, appkit::Application::Options{.installMainQueueDriver = false, .watchSleep = false});
        application_->setDelegate(delegate_.get());
        // Set to true so that the false expected below must be a change made during this pass.
        AppManager::shared().lastVPNStateConnected = true;
        setState(state);
        application_->terminate();
        ASSERT_TRUE(application_->isTerminationPending());
        // Button 0 is Yes, and the null window means that the sheet stands alone.
        ASSERT_TRUE(appkit::testing::pressAlertButton(nullptr, 0));
        // The flag must already be cleared after the short wait, while the tunnel gets five more
        // seconds to come down before the application has to be gone.
        settle(1.0);
        EXPECT_FALSE(AppManager::shared().lastVPNStateConnected);
        settle(5.0);
        EXPECT_TRUE(application_->hasTerminated());
        EXPECT_EQ(manager_->getCurrentVPNStatus(), static_cast<std::int64_t>(KelvoVPNState::Disconnected));
        EXPECT_EQ(calls_.back(), "save");
    }
}

TEST(HexEncodingTest, BytesBecomeTwoLowerCaseDigitsEach) {
    // 0x00 and 0x0F catch a dropped leading zero, since 0x0F must give "0f" and not "f"; 0xAB
    // catches upper case.
    const std::array<std::uint8_t, 3> bytes{0x00, 0xAB, 0x0F};
    EXPECT_EQ(hexEncodedString(bytes), "00ab0f");
    EXPECT_EQ(hexEncodedString({}), "");
}

TEST(ConnectionIdTest, TheTextReadsBackAsTheSameTime) {
    for (const double t : {787654321.123456, 1.0, 0.1, 787654321.0}) {
        const std::string text = connectionIdText(t);
        // Compared exactly, so the text must carry enough digits to restore the same double. The
        // next check adds that whole values keep a point: "1" would read back correctly and still
        // fail.
        EXPECT_EQ(std::stod(text), t) << text;
        EXPECT_NE(text.find('.'), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace korvex::test
