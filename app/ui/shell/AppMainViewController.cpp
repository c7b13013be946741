/*
 * Builds the signed-in content, a tab bar beside the page container, and decides which tab is
 * selected when the login or connection state changes. Two observers registered at load hand their
 * work to the main queue, where it ends in a tab selection through the tab bar. Each appearance
 * also sizes the window, checks whether the account still has to move to e-mail sign-in, and
 * requests activation of tunnel extensions not yet marked active. The migration check keeps its
 * outcome in a stored user flag, which decides whether the next appearance asks again.
 */
#include "shell/AppMainViewController.h"

#include "api/UserAuthentication.h"
#include "engine/Kelvo.h"
#include "engine/KorvexVPNService.h"
#include "engine/KelvoNotificationName.h"
#include "foundation/AppPreferences.h"
#include "foundation/Bundle.h"
#include "foundation/BundleConfiguration.h"
#include "foundation/EventTracker.h"
#include "foundation/PreservedPreferences.h"
#include "foundation/User.h"
#include "kelvosdk/ExtensionManager.h"
#include "kit/Alert.h"
#include "shell/DashboardViewController.h"
#include "shell/MainWindowController.h"
#include "shell/OnMainQueue.h"
#include "shell/TabsViewController.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QWidget>

#include <any>
#include <array>

namespace korvex {

namespace {
// Indexed by the raw value of Tab, so the order must follow the enum. A new page needs an entry
// here as well as a higher tabCount; a forgotten entry would leave an empty name, not a compile
// error.
constexpr std::array<std::string_view, AppMainViewController::tabCount> tabNames{
    "Dashboard",   "Locations",         "Notifications", "Support1", "Profile",
    "ReferFriend", "SetupOtherDevices", "Prefences",     "Tabs",     "About"};

// Every status but Activated counts, so a pending or failed activation is requested again at the
// next appearance.
bool needsActivation(std::int64_t status) {
    return status != AppPreferences::ExtensionStatus::Activated;
}
}  // namespace

// Guards the cast to the enum: -1 and 10 give an empty result, 9 gives About.
std::optional<AppMainViewController::Tab> AppMainViewController::tabFromRaw(int raw) {
    if (raw < 0 || raw >= tabCount) {
        return std::nullopt;
    }
    return static_cast<Tab>(raw);
}

std::string_view AppMainViewController::tabName(Tab tab) {
    return tabNames[static_cast<std::size_t>(tab)];
}

AppMainViewController::AppMainViewController(QObject* parent) : appkit::ViewController(parent) {}

AppMainViewController::~AppMainViewController() = default;

void AppMainViewController::loadView() {
    auto* view = new QWidget;
    view->setObjectName("appMain");
    auto* layout = new QHBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* tabs = new TabsViewController;
    auto* pages = new DashboardViewController;
    addChildViewController(tabs);
    addChildViewController(pages);
    tabsController_ = tabs;
    dashboardController_ = pages;
    layout->addWidget(tabs->view());
    // The stretch factor of 1 gives spare width to the pages, while the tab bar has none.
    layout->addWidget(pages->view(), 1);
    setView(view);
}

void AppMainViewController::viewDidLoad() {
    loginObserver_ = foundation::NotificationCenter::defaultCenter().addObserver(
        std::string(User::LoggedInChanged), [this](const foundation::Notification& n) {
            // The notification is captured by value because the reference is only good during the
            // callback, and the queued work may run later.
            onMainQueue(this, [n](AppMainViewController& main) { main.loginChanged(n); });
        });
    stateObserver_ = foundation::NotificationCenter::defaultCenter().addObserver(
        std::string(KelvoNotificationName::KelvoVPNStateNotification), [this](const foundation::Notification& n) {
            // The pointer form of any_cast gives null for another payload type instead of
            // throwing, so an unexpected object is ignored.
            const auto* info = std::any_cast<Kelvo::ConnectionInfo>(&n.object);
            if (info && info->state == KelvoConnectionState::Connecting) {
                onMainQueue(this, [](AppMainViewController& main) { main.selectDashboard(); });
            }
        });
}

void AppMainViewController::viewDidAppear() {
    MainWindowController::sizeFirstWindow();
    checkEmailMigration();
    activateSystemExtensions();
}

void AppMainViewController::checkEmailMigration() {
    auto user = User::makeStandard();
    const auto username = user.vpnUsername();
    // Stops when the flag is clear, or when there is neither a user name nor a preserved account.
    // With no user name but one preserved account the check goes on, and the request below is sent
    // with an empty name.
    if (!user.isUserNotMigratedToEmail() || (!username && PreservedPreferences::makeStandard().vpnAccounts().empty())) {
        return;
    }
    // The sign-in object drives the SDK; without it there is no account to check.
    if (!kelvosdk::KelvoManager::sharedInstance()) {
        return;
    }
    auto authentication = UserAuthentication::makeDefault();
    authentication->fetchVPNPassword(
        username.value_or(""), std::nullopt, std::nullopt, [](const UserAuthentication::PasswordResult& result) {
            auto user = User::makeStandard();
            if (result) {
                user.setIsUserNotMigratedToEmail(false);
                return;
            }
            const auto code = result.error().fetchErrorCode();
            // Only this code opens the consent sheet. Any other failure, such as one without a
            // fetch code, leaves the flag set, so the next appearance repeats the check.
            if (!code || *code != UserAuthentication::NotMigratedToEmailCode) {
                user.setIsUserNotMigratedToEmail(true);
                return;
            }
            Alert().showMigrationConsentFailed(
                AppScreen::Dashboard, EventTracker::makeDefault(),
                [] {
                    KorvexVPNService::logout(Kelvo::makeDefault(), User::makeStandard(), ErrorSender{},
                                             EventTracker::makeDefault());
                },
                [](bool loggedOut) {
                    // The sheet's answer arrives here; migration starts only if the user did not
                    // choose to log out.
                    if (!loggedOut) migrateToEmail();
                });
        });
}

void AppMainViewController::migrateToEmail() {
    auto authentication = UserAuthentication::makeDefault();
    // The completion captures the authentication object to keep it alive until the reply, and
    // because the success case still calls it.
    authentication->migrateToEmail([authentication](const UserAuthentication::MigrateToEmailCase& result) {
        auto user = User::makeStandard();
        switch (result.kind) {
            case UserAuthentication::MigrateToEmailCase::MigrateToEmailSuccess:
                user.setIsUserNotMigratedToEmail(false);
                authentication->showMigrationComplete();
                break;
            // Without a VPN account there is nothing to migrate, so the flag is cleared as on
            // success; only an error keeps it set for another try.
            case UserAuthentication::MigrateToEmailCase::NoVPNAccount:
                user.setIsUserNotMigratedToEmail(false);
                break;
            case UserAuthentication::MigrateToEmailCase::MigrateToEmailError:
                user.setIsUserNotMigratedToEmail(true);
                break;
        }
    });
}

// The two extensions are handled independently, each by its own stored status. A missing
// identifier does not skip the activation; it is passed on as an empty optional.
void AppMainViewController::activateSystemExtensions() {
    const auto preferences = AppPreferences::makeStandard();
    if (needsActivation(preferences.openVPNSystemExtensionStatus())) {
        const auto identifier = BundleConfiguration::packetTunnelIdentifier();
        kelvosdk::ExtensionManager::shared().activate(identifier ? std::optional(*identifier) : std::nullopt);
    }
    if (needsActivation(preferences.wgSystemExtensionStatus())) {
        const foundation::Value* value =
            foundation::Bundle::main().object("Wireguard Packet Tunnel Identifier");
        // The bundle entry may be absent or not be text; both cases end in a null pointer and so
        // in an empty identifier.
        const std::string* text = value ? value->toText() : nullptr;
        kelvosdk::ExtensionManager::shared().activate(text ? std::optional(*text) : std::nullopt);
    }
}

void AppMainViewController::selectDashboard() {
    // The tab bar is null until loadView has run.
    if (tabsController_) {
        tabsController_->selectTab(tabsController_->button(Tab::Dashboard));
    }
}

// Signing out and any sign-in after the first lead to the dashboard. On a first sign-in the test
// group picks the page: GroupB gets Locations, the others the dashboard.
void AppMainViewController::loginChanged(const foundation::Notification& notification) {
    const bool* loggedIn = std::any_cast<bool>(&notification.object);
    if (!loggedIn) {
        return;
    }
    if (!*loggedIn) {
        selectDashboard();
        return;
    }
    const auto preferences = PreservedPreferences::makeStandard();
    if (!preferences.firstLogin()) {
        selectDashboard();
        return;
    }
    const UserTestGroup group = preferences.userTestGroup();
    if (group == UserTestGroup::GroupB && tabsController_) {
        tabsController_->selectTab(tabsController_->button(Tab::Locations));
    } else {
        selectDashboard();
    }
    // Reached only on a first sign-in, and sent for every group, so the groups can be compared.
    EventTracker::makeDefault().track(AnalyticsEvent::TestActivationTime,
                                      EventProperties{{"user_type", std::string(rawValue(group))}});
}

}  // namespace korvex
