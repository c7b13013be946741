/*
 * Runs the app's life around the VPN tunnel: the work at launch, the Dock policy, reconnecting
 * after sleep, and an orderly quit. Much of what reaches outside goes through callbacks in
 * services_, which are checked before use, so an unset one is skipped. When the tunnel is busy, a
 * quit is first put off, then confirmed in a sheet, and finally answered by a poll or a time
 * limit. Work that runs later holds a weak pointer to alive_ and checks it before touching the
 * delegate.
 */
#include "shell/AppDelegate.h"

#include "api/AppManager.h"
#include "appkit/Application.h"
#include "appkit/DistributedNotificationCenter.h"
#include "appkit/PowerAssertions.h"
#include "appkit/Strings.h"
#include "appkit/UserNotificationCenter.h"
#include "appkit/Workspace.h"
#include "foundation/AppPreferences.h"
#include "foundation/Bundle.h"
#include "foundation/BundleConfiguration.h"
#include "foundation/CoreDataService.h"
#include "foundation/DispatchQueue.h"
#include "foundation/EventTracker.h"
#include "foundation/PreservedPreferences.h"
#include "foundation/User.h"
#include "kelvosdk/FirewallManager.h"
#include "kelvosdk/KelvoManager.h"
#include "kit/Alert.h"
#include "shell/LaunchAtLogin.h"


#include <charconv>
#include <chrono>
#include <cstdio>

namespace korvex {

// Holds seconds on the same scale as absoluteTimeNow(). It has to be set before
// applicationDidFinishLaunching(); left at 0, the reported launch time would be all the
// milliseconds since 2001.
double launchTime = 0.0;

namespace {
constexpr std::int64_t statusConnecting = 2;
constexpr std::int64_t statusConnected = 3;
// Seconds between the Unix epoch and the reference date, 2001-01-01.
constexpr double referenceDateOffset = 978307200.0;

bool busy(std::int64_t status) {
    return status == statusConnecting || status == statusConnected;
}

// Not the opposite of busy(): a status can be in neither set. Such a status lets a new quit
// through without a sheet, but keeps a confirmed quit polling.
bool tunnelDown(std::int64_t status) {
    return status == static_cast<std::int64_t>(kelvosdk::KelvoVPNState::Disconnected) ||
           status == static_cast<std::int64_t>(kelvosdk::KelvoVPNState::Invalid);
}

// Turns a missing value into an empty string, which quitLauncher() takes to mean that there is no
// launcher.
QString text(const foundation::Expected<std::string>& value) {
    return value ? QString::fromStdString(*value) : QString();
}
}  // namespace

// Gives seconds since the start of 2001, with fractions. A Unix time of 978307260 becomes 60.0.
double absoluteTimeNow() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(now).count() - referenceDateOffset;
}

// Writes the shortest text that reads back as the same double, and makes sure it looks like a
// floating-point number. 60 is first written as "60" and gets ".0" added; 0.5 stays "0.5";
// 700000000 becomes "7e+08", which the search for "e" leaves alone.
std::string connectionIdText(double absoluteTime) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, absoluteTime);
    std::string out(buffer, result.ptr);
    if (out.find_first_of(".e") == std::string::npos) {
        out += ".0";
    }
    return out;
}

// Writes the high half of each byte first and keeps leading zeros, so 0x0f gives "0f" and the
// result is exactly twice as long as the input. Empty input gives an empty string.
std::string hexEncodedString(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        out += digits[byte >> 4];
        out += digits[byte & 0x0f];
    }
    return out;
}

// Binds the callbacks to the real system services. initializeSDK is not assigned here, and launch
// calls it only if it is set.
AppDelegate::Services AppDelegate::Services::standard() {
    Services services;
    services.isApplicationRunning = [](const QString& identifier) {
        return appkit::Workspace::shared().isRunning(identifier);
    };
    services.postDistributedNotification = [](const QString& name, const QString& object) {
        appkit::DistributedNotificationCenter center;
        center.postNotificationName(name, object);
    };
    services.requestNotificationAuthorization = [] {
        appkit::UserNotificationCenter::current().requestAuthorization([](bool, const QString& error) {
            if (!error.isEmpty()) {
                std::printf("%s\n", error.toUtf8().constData());
            }
        });
    };
    services.setLoginItemEnabled = [](const QString& identifier, bool enabled) {
        if (const auto done = applyLaunchAtLogin(identifier, enabled); !done) {
            std::printf("login item: %s\n", done.error().localizedDescription().c_str());
        }
    };
    // Looks the manager up on each call instead of keeping a pointer from the time the services
    // were built.
    services.kelvoManager = [] { return kelvosdk::KelvoManager::sharedInstance(); };
    services.saveContext = [] { CoreDataService::shared().saveContext(); };
    services.powerAssertions = [] { return &appkit::PowerAssertions::shared(); };
    return services;
}

AppDelegate::AppDelegate(Services services) : services_(std::move(services)) {}

// Callbacks that are still queued hold only a weak pointer to this flag. They do nothing once the
// pointer has expired or the flag is false.
AppDelegate::~AppDelegate() {
    *alive_ = false;
}

void AppDelegate::applicationDidFinishLaunching() {
    EventTracker::makeDefault().track(AnalyticsEvent::Launched,
                                      EventProperties{{"launch_time", (absoluteTimeNow() - launchTime) * 1000.0}});
    trackVersionChange();
    // The handler captures this without checking alive_, so the subscription must not outlive the
    // delegate; applicationWillTerminate() drops it.
    wakeObserver_ = appkit::Workspace::shared().notificationCenter().addObserver(
        appkit::Workspace::didWakeNotification, [this](const foundation::Notification&) { handleWake(); });
    quitLauncher();
    if (services_.requestNotificationAuthorization) services_.requestNotificationAuthorization();
    if (services_.initializeSDK) services_.initializeSDK(User::makeStandard());
    applyStoredSettings();
    // A reset or another account changes both settings behind the pane's back.
    refreshedObserver_ = foundation::NotificationCenter::defaultCenter().addObserver(
        "PreferencesRefreshed", [this, alive = std::weak_ptr<bool>(alive_)](const foundation::Notification&) {
            // The settings are applied in a later turn of the main queue. The delegate may be gone
            // by then, so the flag is checked inside the queued block and not when the
            // notification arrives.
            foundation::DispatchQueue::main().async([this, alive] {
                if (const auto live = alive.lock(); live && *live) applyStoredSettings();
            });
        });
}

// Runs at launch and again after each refresh of the preferences. Both steps state the wanted end
// result instead of toggling, so repeating them with unchanged settings is fine.
void AppDelegate::applyStoredSettings() {
    const auto preferences = PreservedPreferences::makeStandard();
    if (services_.setLoginItemEnabled) {
        // With no one signed in the setting reads its default, on.
        services_.setLoginItemEnabled(text(BundleConfiguration::launcherBundleIdentifier()),
                                      preferences.launchOnStartUp());
    }
    if (!keepAwake(preferences.preventSleep())) {
        std::printf("prevent sleep: no idle inhibitor could be taken\n");
    }
}

// Holds at most one sleep assertion, identified by sleepAssertionId_. The result is false only
// when staying awake was wanted and no assertion could be taken.
bool AppDelegate::keepAwake(bool wanted) {
    auto* assertions = services_.powerAssertions ? services_.powerAssertions() : nullptr;
    if (!wanted) {
        if (sleepAssertionId_ && assertions) assertions->release(*sleepAssertionId_);
        sleepAssertionId_.reset();
        return true;
    }
    // Taking a second assertion would overwrite the first id, and that one could then never be
    // released.
    if (sleepAssertionId_) return true;
    if (!assertions) return false;
    sleepAssertionId_ = assertions->createPreventIdleSleep("KorvexVPNPreventMacFromSleep");
    return sleepAssertionId_.has_value();
}

// Compares the running version with the stored one. A first run only stores the version and sends
// no update event. An equal version changes nothing. Any difference counts as an update, a step
// back to an older version included, because the strings are only tested for equality.
void AppDelegate::trackVersionChange() {
    const auto current = BundleConfiguration::versionWithBuild();
    if (!current) {
        return;
    }
    auto preferences = AppPreferences::makeStandard();
    const auto stored = preferences.version();
    if (!stored) {
        preferences.setVersion(*current);
        return;
    }
    if (*stored == *current) {
        return;
    }
    User::makeStandard().setReadNotificationsFromFirestoreCache(true);
    EventTracker::makeDefault().track(AnalyticsEvent::Updated,
                                      EventProperties{{"from", *stored}, {"to", *current}});
    preferences.setVersion(*current);
}

// Tells a running launcher helper to quit, with this app's bundle identifier as the notification's
// object. Nothing is sent if either identifier is missing or the launcher is not running.
void AppDelegate::quitLauncher() {
    const QString launcher = text(BundleConfiguration::launcherBundleIdentifier());
    const auto own = foundation::Bundle::main().bundleIdentifier();
    if (launcher.isEmpty() || !own || !services_.isApplicationRunning || !services_.isApplicationRunning(launcher)) {
        return;
    }
    if (services_.postDistributedNotification) {
        services_.postDistributedNotification(killKorvexVPNLauncher, QString::fromStdString(*own));
    }
}

// With the Dock setting on, the app is a regular one only while it is active;
// applicationDidResignActive() turns it back into an accessory. The setting is read at each
// switch, so a change takes effect at the next one.
void AppDelegate::applicationWillBecomeActive() {
    if (AppPreferences::makeStandard().hideFromDock()) {
        if (auto* app = appkit::Application::shared()) app->setActivationPolicy(appkit::Application::ActivationPolicy::regular);
    }
}

void AppDelegate::applicationDidResignActive() {
    if (AppPreferences::makeStandard().hideFromDock()) {
        if (auto* app = appkit::Application::shared()) app->setActivationPolicy(appkit::Application::ActivationPolicy::accessory);
    }
}

// Without a manager the status is 0, which busy() does not count, so a quit then goes ahead
// without asking.
std::int64_t AppDelegate::vpnStatus() const {
    const auto manager = services_.kelvoManager ? services_.kelvoManager() : nullptr;
    return manager ? manager->getCurrentVPNStatus() : 0;
}

void AppDelegate::handleWake() {
    if (!PreservedPreferences::makeStandard().autoConnectFromSleep()) {
        return;
    }
    const auto manager = services_.kelvoManager ? services_.kelvoManager() : nullptr;
    // A tunnel that is up or being set up is left alone; reconnecting would interrupt it.
    if (!manager || busy(manager->getCurrentVPNStatus())) {
        return;
    }
    if (!User::makeStandard().loggedIn()) {
        return;
    }
    // The new id is stored before the reconnect starts, so it is in place for whatever the attempt
    // triggers.
    AppPreferences::makeStandard().setOnGoingConnectionId(connectionIdText(absoluteTimeNow()));
    manager->setDoCheckInternetConnectivity(false);
    manager->reconnectVPN();
}

// After terminateLater the app waits for replyToApplicationShouldTerminate(), so each answer to
// the sheet has to lead to that call. "No" replies at once; "Yes" replies through the poll or the
// time limit.
appkit::TerminateReply AppDelegate::applicationShouldTerminate() {
    if (isRelaunching.load()) {
        return appkit::TerminateReply::terminateNow;
    }
    if (!busy(vpnStatus())) {
        return appkit::TerminateReply::terminateNow;
    }
    showQuitSheet();
    return appkit::TerminateReply::terminateLater;
}

void AppDelegate::showQuitSheet() {
    auto alert = appkit::Alert::make();
    // "Yes" has to be added first: handleQuitSheetResponse() recognises it by
    // alertFirstButtonReturn, so swapping the two buttons would swap their meaning.
    alert->addButtonWithTitle(appkit::Strings::localized("Yes"));
    alert->addButtonWithTitle(appkit::Strings::localized("No"));
    alert->setMessageText(appkit::Strings::localized("app.quit"));
    alert->setInformativeText(appkit::Strings::localized("vpn.disconnect.on.quit"));
    std::weak_ptr<bool> alive = alive_;
    // Without a window the alert runs application-modal, so the quit can still be answered.
    alert->beginSheetModal(Alert::firstAppWindow(), [this, alive](int response) {
        if (const auto live = alive.lock(); live && *live) {
            handleQuitSheetResponse(response);
        }
    });
}

void AppDelegate::handleQuitSheetResponse(int response) {
    auto* app = appkit::Application::shared();
    // Any response other than the first button keeps the app running.
    if (response != appkit::alertFirstButtonReturn) {
        if (app) app->replyToApplicationShouldTerminate(false);
        return;
    }
    AppManager::shared().lastVPNStateConnected = false;
    if (const auto manager = services_.kelvoManager ? services_.kelvoManager() : nullptr) {
        // Read before disconnectVPN(), which may change the status and so hide that an attempt was
        // under way.
        const bool connecting = manager->getCurrentVPNStatus() == statusConnecting;
        manager->disconnectVPN();
        // A disconnect does not stop an attempt still being dialled.
        if (connecting) manager->cancelVPN();
    }
    std::weak_ptr<bool> alive = alive_;
    // Started before the first poll, so the limit covers the wait for the tunnel and the wait for
    // the firewall together.
    foundation::DispatchQueue::main().asyncAfter(std::chrono::duration<double>(quitDrainLimit), [alive] {
        if (const auto live = alive.lock(); !live || !*live) return;
        if (auto* app = appkit::Application::shared()) app->replyToApplicationShouldTerminate(true);
    });
    waitForDisconnectThenQuit();
}

// Quitting while the tunnel or the kill-switch rules are still up would leave the machine
// without network; wait for both to go, but never longer than the limit.
void AppDelegate::waitForDisconnectThenQuit() {
    // Once the quit has been answered, termination is no longer pending, and a poll that was still
    // queued ends here.
    auto* app = appkit::Application::shared();
    if (!app || !app->isTerminationPending()) {
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    auto again = [this, alive] {
        if (const auto live = alive.lock(); live && *live) waitForDisconnectThenQuit();
    };
    // The firewall is asked only when the tunnel is down. Until then the next poll starts again
    // from the top after quitPollInterval.
    if (!tunnelDown(vpnStatus())) {
        foundation::DispatchQueue::main().asyncAfter(std::chrono::duration<double>(quitPollInterval), again);
        return;
    }
    kelvosdk::FirewallManager::shared().firewallStatus([alive, again](bool enabled) {
        // The answer is handled on the main queue, and the delegate may have gone in the meantime,
        // so the flag is checked again there.
        foundation::DispatchQueue::main().async([alive, again, enabled] {
            if (const auto live = alive.lock(); !live || !*live) return;
            if (!enabled) {
                if (auto* app = appkit::Application::shared()) app->replyToApplicationShouldTerminate(true);
            } else {
                // The rules are still up, so the whole check is repeated, tunnel status included,
                // until both are gone or the limit replies first.
                foundation::DispatchQueue::main().asyncAfter(std::chrono::duration<double>(quitPollInterval), again);
            }
        });
    });
}

// The observers are dropped before the sleep assertion is released, because a refresh arriving in
// between would run applyStoredSettings() and could take the assertion again.
void AppDelegate::applicationWillTerminate() {
    if (services_.saveContext) services_.saveContext();
    wakeObserver_.reset();
    refreshedObserver_.reset();
    keepAwake(false);
}

void AppDelegate::didRegisterForRemoteNotifications(std::span<const std::uint8_t> deviceToken) {
    // The token identifies this device to the push service: it never reaches the log.
    std::printf("Registered for remote notifications (%zu-byte device token)\n", deviceToken.size());
}

void AppDelegate::didFailToRegisterForRemoteNotifications(const std::string& localizedDescription) {
    std::printf("Remote notification support is unavailable due to error: %s\n", localizedDescription.c_str());
}

void AppDelegate::didReceiveRemoteNotification(const std::string& payloadJson) {
    // Payloads may carry account data: only their size is written.
    std::printf("Received a remote notification (%zu bytes)\n", payloadJson.size());
}

}  // namespace korvex
