#pragma once

#include "appkit/ApplicationDelegate.h"
#include "foundation/NotificationCenter.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace appkit {
class PowerAssertions;
}

namespace kelvosdk {
class KelvoManager;
}

namespace korvex {

class User;

// The absolute time (seconds since the reference date) at which main started.
extern double launchTime;
double absoluteTimeNow();
// The shortest decimal text that reads back as the same number.
std::string connectionIdText(double absoluteTime);
std::string hexEncodedString(std::span<const std::uint8_t> bytes);

// The application's delegate: the launch sequence, the reconnect after wake, the quit
// guard and the termination sequence.
class AppDelegate final : public appkit::ApplicationDelegate {
public:
    // What the launch sequence asks of the desktop; the standard set reaches D-Bus and the
    // autostart folder, tests record the calls.
    struct Services {
        std::function<bool(const QString& bundleIdentifier)> isApplicationRunning;
        std::function<void(const QString& name, const QString& object)> postDistributedNotification;
        std::function<void()> requestNotificationAuthorization;
        std::function<void(const User& user)> initializeSDK;
        std::function<void(const QString& bundleIdentifier, bool enabled)> setLoginItemEnabled;
        std::function<std::shared_ptr<kelvosdk::KelvoManager>()> kelvoManager;
        std::function<void()> saveContext;
        // The logind connection behind the idle-sleep inhibitor.
        std::function<appkit::PowerAssertions*()> powerAssertions;
        static Services standard();
    };

    static constexpr const char* killKorvexVPNLauncher = "killKorvexVPNLauncher";
    // How long "Yes" on the quit sheet waits for the tunnel and the firewall to go down.
    static constexpr double quitDrainLimit = 5.0;
    static constexpr double quitPollInterval = 0.1;

    explicit AppDelegate(Services services);
    ~AppDelegate() override;
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    std::optional<std::uint32_t> sleepAssertionId() const { return sleepAssertionId_; }
    // The one owner of the idle-sleep inhibitor: at most one held, and held exactly while
    // wanted; false when one was wanted and could not be taken.
    bool keepAwake(bool wanted);
    // Brings the inhibitor and the login item in step with the stored settings (launch, and
    // every reset or change of account).
    void applyStoredSettings();

    void applicationDidFinishLaunching() override;
    void applicationWillBecomeActive() override;
    void applicationDidResignActive() override;
    appkit::TerminateReply applicationShouldTerminate() override;
    void applicationWillTerminate() override;

    void trackVersionChange();
    void quitLauncher();
    void handleWake();
    void handleQuitSheetResponse(int response);

    void didRegisterForRemoteNotifications(std::span<const std::uint8_t> deviceToken);
    void didFailToRegisterForRemoteNotifications(const std::string& localizedDescription);
    void didReceiveRemoteNotification(const std::string& payloadJson);

private:
    std::int64_t vpnStatus() const;
    void showQuitSheet();
    void waitForDisconnectThenQuit();

    Services services_;
    std::optional<std::uint32_t> sleepAssertionId_;
    foundation::ObserverToken wakeObserver_;
    foundation::ObserverToken refreshedObserver_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace korvex
