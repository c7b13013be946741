// Every page and sheet of the app shown inside the real main window (400 x 600 with its tab
// bar), in the states the screens' own tests drive, and checked for what a user would see
// cut off. A new screen joins by adding its scenes to the table.

#include <QGuiApplication>
#include <QPointer>

#include <cstdlib>
#include <functional>

#include "DashboardFixture.h"
#include "api/AppManager.h"
#include "appkit/testing/LayoutCheck.h"
#include "dashboard/DashboardApp.h"
#include "dashboard/DashboardHomeController.h"
#include "foundation/EventTracker.h"
#include "foundation/PreservedPreferences.h"
#include "foundation/User.h"
#include "kit/Alert.h"
#include "kit/NotificationBarController.h"
#include "panels/DashboardTopBar.h"
#include "shell/AppDelegate.h"
#include "shell/AppMainViewController.h"
#include "shell/MainWindowController.h"
#include "shell/SessionLogout.h"
#include "shell/TabsViewController.h"

namespace korvex::test {
namespace {

using Tab = AppMainViewController::Tab;

ServerPointer location(const char* id, const char* name) {
    return std::make_shared<Server>(id, name, ServerType::Country, id);
}

AppError failure(std::optional<std::string> secondary) {
    AppError error;
    error.code = 7001;
    error.title = "Cannot Connect";
    error.message = "Unable to reach the server. Try another location or contact our support team for help.";
    error.action = "show-locations-screen";
    error.primaryCta = "Change Location";
    error.secondaryCta = std::move(secondary);
    return error;
}

class WholeWindowLayoutTest : public DashboardFixture {
protected:
    WholeWindowLayoutTest() {
        // The app's own main window is the first window, which the sheets attach to.
        window_.reset();
        signIn();
        User::makeStandard().setIsUserNotMigratedToEmail(false);
        storeRecommended(location("NL", "Netherlands"));
        app_.reset(DashboardApp::install());
        app_->setParent(nullptr);
        main_ = std::make_unique<MainWindowController>();
        main_->setContentViewController(new AppMainViewController);
        main_->showWindow();
        settle();
        advance(1.0);
        settle();
    }
    ~WholeWindowLayoutTest() override {
        endSheets();
        main_.reset();
        runUntilIdle();
        app_.reset();
        runUntilIdle();
    }

    appkit::Window& window() { return *main_->window(); }
    AppMainViewController& appMain() { return *qobject_cast<AppMainViewController*>(window().contentViewController()); }
    DashboardHomeController& home() { return *appMain().findChild<DashboardHomeController*>(); }
    void endSheets() {
        while (auto* sheet = window().attachedSheet()) window().endSheet(sheet);
        runUntilIdle();
    }
    void select(Tab tab) {
        auto& tabs = *appMain().tabsController();
        tabs.selectTab(tabs.button(tab));
        runUntilIdle();
    }
    void state(KelvoConnectionState state, kelvosdk::KelvoVPNState sdkState) {
        control_->setState(sdkState);
        settle();
        post(state, "layout");
        settle();
    }
    void fail(const AppError& error) {
        Kelvo::ConnectionInfo info;
        info.state = KelvoConnectionState::UnableToConnect;
        info.error = error;
        postInfo(info, {{"error_code", std::int64_t{7001}}});
        settle();
    }
    void bar(const NotificationBarController::Notification& record) {
        center_->post(std::string(NotificationBarController::showNotificationName), record);
        runUntilIdle();
    }

    // Animations end, then the window is checked and, when a folder is named, pictured.
    void check(const QString& scene) {
        advance(1.0);
        settle();
        const auto faults = appkit::testing::layoutFaults(window());
        EXPECT_TRUE(faults.isEmpty()) << scene.toStdString() << ":\n  " << faults.join("\n  ").toStdString();
        if (const char* folder = std::getenv("KORVEX_WINDOW_PICTURES"))
            appkit::testing::windowPicture(window()).save(QString::fromUtf8(folder) + "/" + scene + ".png");
    }

    std::unique_ptr<DashboardApp> app_;
    std::unique_ptr<MainWindowController> main_;
};

TEST_F(WholeWindowLayoutTest, EveryPageFitsBesideTheTabBar) {
    ASSERT_EQ(window().contentSize(), MainWindowController::contentSize);
    for (int raw = AppMainViewController::tabCount - 1; raw >= 0; --raw) {
        const Tab tab = *AppMainViewController::tabFromRaw(raw);
        select(tab);
        check(QString("page-%1").arg(QString::fromUtf8(AppMainViewController::tabName(tab).data())));
    }
}

TEST_F(WholeWindowLayoutTest, TheDashboardFitsInEveryState) {
    using S = KelvoConnectionState;
    using V = kelvosdk::KelvoVPNState;
    struct Scene {
        const char* name;
        std::function<void()> show;
    };
    const std::vector<Scene> scenes{
        {"disconnected-recommended", [] {}},
        {"connecting", [this] { state(S::Connecting, V::Connecting); }},
        {"connected", [this] { state(S::Connected, V::Connected); }},
        {"connected-detail-closed",
         [this] {
             for (auto* presented : home().presentedViewControllers()) home().dismissViewController(presented);
         }},
        {"disconnecting", [this] { state(S::Disconnecting, V::Disconnecting); }},
        {"failed-one-button",
         [this] {
             state(S::Disconnected, V::Disconnected);
             fail(failure(std::nullopt));
         }},
        {"failed-two-buttons", [this] { fail(failure("Contact Support")); }},
        {"no-internet", [this] { bar(home().topBar()->noInternetRecord()); }},
        {"expired", [this] { bar(home().topBar()->expiredRecord()); }},
        {"disconnected-recent",
         [this] {
             center_->post(std::string(NotificationBarController::hideNotificationName), std::any{});
             PreservedPreferences::makeStandard().setRecents({location("DE", "Germany")});
             state(S::Connecting, V::Connecting);
             state(S::Disconnected, V::Disconnected);
         }},
    };
    for (const auto& scene : scenes) {
        scene.show();
        check(scene.name);
    }
}

TEST_F(WholeWindowLayoutTest, EverySheetFitsTheWindow) {
    control_->setState(kelvosdk::KelvoVPNState::Connected);
    settle();
    auto services = AppDelegate::Services{};
    services.kelvoManager = [this] { return manager_; };
    AppDelegate delegate(services);
    const auto events = EventTracker::makeDefault();
    const auto link = [] { return QUrl("https://www.korvexvpn.test/chat"); };
    struct Scene {
        const char* name;
        std::function<void()> show;
    };
    const std::vector<Scene> scenes{
        {"sheet-quit", [&] { (void)delegate.applicationShouldTerminate(); }},
        {"sheet-logout-connected",
         [&] { SessionLogout::logout(manager_, User::makeStandard(), EventTracker::makeDefault()); }},
        {"sheet-logout", [] { Alert().confirmLogout({}); }},
        {"sheet-kill-switch", [&] { home().showKillSwitchSheet(); }},
        {"sheet-no-subscription", [] { Alert().showNoSubscription(); }},
        {"sheet-account-inactive", [] { Alert().showAccountInactive(); }},
        {"sheet-user-disabled", [&] { Alert().showUserDisabled(PreservedPreferences::makeStandard(), link); }},
        {"sheet-user-expired",
         [&] {
             Alert().showUserExpired(User::makeStandard(), PreservedPreferences::makeStandard(),
                                     ExpiryPopupSource::Connect, events, link);
         }},
        {"sheet-password-changed", [&] { Alert().showPasswordChanged(AppScreen::Dashboard, events, {}); }},
        {"sheet-subscription-required", [&] { Alert().showSubscriptionRequired(link); }},
        {"sheet-renew-now", [&] { Alert().showRenewNow(link); }},
        {"sheet-clear-preferences-connected", [] { Alert().showClearPreferencesWhileConnected(); }},
        {"sheet-disconnect-before-update", [] { Alert().showDisconnectBeforeUpdate(); }},
        {"sheet-dedicated-ip", [] { Alert().showDedicatedIPInfo(); }},
        {"sheet-cancel-connection", [&] { Alert().confirmCancelConnection(events, Kelvo::makeDefault()); }},
        {"sheet-switch-server",
         [&] { Alert().showSwitchServer(AppPreferences::makeStandard(), events, Kelvo::makeDefault()); }},
        {"sheet-same-location",
         [] {
             Alert().showSameLocation(ConnectVia::Country, SelectedInterface::Recommended, SelectedInterfaceScreen::None,
                                      "Netherlands");
         }},
        {"sheet-migration-consent",
         [&] { Alert().showMigrationConsentFailed(AppScreen::Dashboard, events, {}, [](bool) {}); }},
        {"sheet-character-limit", [] { Alert().showCharacterLimitExceeded(); }},
        {"sheet-data-store-upgraded", [] { Alert().showDataStoreUpgraded(); }},
        {"sheet-ticket-submitted", [] { Alert().showTicketSubmitted("1234567"); }},
    };
    for (const auto& scene : scenes) {
        scene.show();
        runUntilIdle();
        ASSERT_NE(window().attachedSheet(), nullptr) << scene.name;
        check(scene.name);
        endSheets();
    }
}

}  // namespace
}  // namespace korvex::test
