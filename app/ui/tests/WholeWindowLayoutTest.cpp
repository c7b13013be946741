// Every page and sheet of the shell and the dashboard inside the real main window.

#include "WholeWindowLayoutFixture.h"

namespace korvex::test {
namespace {

using WholeWindowLayoutTest = WholeWindowLayoutFixture;

TEST_F(WholeWindowLayoutTest, EveryPageFitsBesideTheTabBar) {
    // The pictures speak for the app only at its own size, so that is settled before any page is
    // shown.
    ASSERT_EQ(window().contentSize(), MainWindowController::contentSize);
    // Goes from the last tab to the first: with five tabs, 4 down to 0. The result of tabFromRaw()
    // is dereferenced unchecked, so each number below tabCount has to map to a tab.
    for (int raw = AppMainViewController::tabCount - 1; raw >= 0; --raw) {
        const Tab tab = *AppMainViewController::tabFromRaw(raw);
        select(tab);
        // Only the data pointer is passed on, so the tab's name has to be null-terminated.
        check(QString("page-%1").arg(QString::fromUtf8(AppMainViewController::tabName(tab).data())));
    }
}

// The scenes share one window and run in the order listed, each starting from what the one before
// left. Closing the detail, for example, needs the connected scene just ahead of it, so moving an
// entry can change what is pictured.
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
             // Leaves the disconnecting state first, so the failure is posted to a dashboard at
             // rest. Without a secondary title the record has one button; the next scene passes
             // one and gets two.
             state(S::Disconnected, V::Disconnected);
             fail(failure(std::nullopt));
         }},
        {"failed-two-buttons", [this] { fail(failure("Contact Support")); }},
        {"no-internet", [this] { bar(home().topBar()->noInternetRecord()); }},
        {"expired", [this] { bar(home().topBar()->expiredRecord()); }},
        {"disconnected-recent",
         [this] {
             // Takes down the bar the expired scene left up, which would otherwise be in this
             // picture too.
             center_->post(std::string(NotificationBarController::hideNotificationName), std::any{});
             // Stored before the trip through Connecting back to Disconnected, so the dashboard
             // returns to rest with a recent location already there.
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
    // Sets the SDK's state alone; unlike state(), it posts nothing to the dashboard.
    control_->setState(kelvosdk::KelvoVPNState::Connected);
    settle();
    auto services = AppDelegate::Services{};
    // The one service filled in; the others keep their defaults.
    services.kelvoManager = [this] { return manager_; };
    AppDelegate delegate(services);
    const auto events = EventTracker::makeDefault();
    const auto link = [] { return QUrl("https://www.korvexvpn.test/chat"); };
    struct Scene {
        const char* name;
        std::function<void()> show;
    };
    // Many of these functions hold the locals above by reference, so they may be run only inside
    // this test.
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
        // Without this a scene that showed nothing would still pass, since check() would find no
        // fault in the bare window.
        ASSERT_NE(window().attachedSheet(), nullptr) << scene.name;
        check(scene.name);
        // Ends every attached sheet, so the next scene's assertion cannot be met by one left over
        // from this scene.
        endSheets();
    }
}

}  // namespace
}  // namespace korvex::test
