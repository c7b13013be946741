#pragma once

// The SDK's delegate for both managers. One listener is current at a time:
// each SDK set-up makes a new one and puts it in the process-wide slot, which
// owns it; the SDK and the blocks hold it weakly and keep it alive only for
// the length of a callback. Every handler runs on the SDK's thread that
// called it; only the firewall switch-on and the WireGuard refusal wait on
// the main queue.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "engine/Kelvo.h"
#include "engine/KillSwitchState.h"
#include "foundation/AppError.h"
#include "foundation/AppPreferences.h"
#include "foundation/EventTracker.h"
#include "foundation/PreservedPreferences.h"
#include "kelvosdk/ExtensionManager.h"
#include "kelvosdk/KelvoManagerDelegate.h"

namespace korvex {

class StateListener final : public kelvosdk::KelvoManagerDelegate,
                            public kelvosdk::ExtensionManagerDelegate,
                            public std::enable_shared_from_this<StateListener> {
public:
    using StateChanged = std::function<void(std::int64_t state)>;
    using PacketsTransmitted = std::function<void(std::optional<std::uint64_t> received,
                                                  std::optional<std::uint64_t> sent)>;
    using Details = kelvosdk::KelvoConnectionDetails;

    static constexpr std::string_view UpdateUI = "updateUI";
    static constexpr double KillSwitchDelaySeconds = 1.0;
    static constexpr double WireGuardRefusalDelaySeconds = 0.5;

    // Empty blocks are replaced by the state and traffic blocks below.
    StateListener(AppPreferences appPreference, EventTracker eventTracker,
                  PreservedPreferences preservedPreferences, bool publicIpAddressUpdated,
                  StateChanged stateChanged, PacketsTransmitted packetsTransmitted);

    // The listener in the slot, or none before the first set-up.
    static std::shared_ptr<StateListener> current();
    // Puts the listener in the slot; the previous one is released after the
    // slot's lock is let go, never while another thread replaces it.
    static void replaceCurrent(std::shared_ptr<StateListener> listener);

    AppPreferences appPreference;
    EventTracker eventTracker;
    PreservedPreferences preservedPreferences;
    bool publicIpAddressUpdated = false;
    StateChanged stateChanged;
    PacketsTransmitted packetsTransmitted;

    // Told by the connect core when an attempt reaches the SDK: the delayed
    // switch-on and refusal of an earlier connection are then dropped.
    static void noteConnectionStarted();

    // The state block: SDK states 2 and 12 post Connecting.
    static void stateBlock(std::int64_t state);
    // The traffic block over the process-wide counters.
    static void trafficBlock(std::optional<std::uint64_t> received,
                             std::optional<std::uint64_t> sent);
    // The running totals and the last raw counters, in that order (in, out).
    struct TrafficCounters {
        std::uint64_t totalBitsIn = 0;
        std::uint64_t totalBitsOut = 0;
        std::uint64_t lastBitsIn = 0;
        std::uint64_t lastBitsOut = 0;
    };
    static TrafficCounters trafficCounters();
    // A disconnect starts the next connection's traffic from nothing.
    static void resetTraffic();

    void handleConnected(const std::optional<Details>& details);
    void handleDisconnected(const std::optional<Details>& details);
    void handleRedialing(const std::optional<Details>& details,
                         const std::optional<foundation::Error>& error);
    void handleDialError(const std::optional<foundation::Error>& error,
                         const std::optional<Details>& details);
    void finishDisconnection(const Details& details);
    void postCancelled();
    void postRedialing(const AppError& error, const foundation::Dictionary& properties);
    void postUnableToConnect(const AppError& error, const foundation::Dictionary& properties);
    void postConnected(const Details& details);
    static void postConnecting();
    void handleConnectedLocation(const std::optional<kelvosdk::KelvoLocation>& location);
    // Asks the helper to load the kill switch; its answer becomes the kill switch's state.
    void enableKillSwitch(const std::optional<kelvosdk::KelvoLocation>& location);
    // The last answer about the kill switch; posted on change with "KillSwitchStateChanged".
    static KillSwitchState killSwitchState();
    static void setKillSwitchState(KillSwitchState state);

    // "speed_test_server_<n>" for each server of the fastest-server answer's body.
    static EventProperties speedTestProperties(std::string_view fastestServerFindingApiResponse);
    std::string selectedProtocolText() const;

    void kelvoManagerDidInitialized(kelvosdk::KelvoManager& manager) override;
    void kelvoManagerDidConnecting(kelvosdk::KelvoManager& manager) override;
    void kelvoManagerDidConnect(const kelvosdk::KelvoConnectionDetails& details) override;
    void kelvoManagerDidPaused(kelvosdk::KelvoManager& manager) override;
    void kelvoManagerDidDisconnect(const kelvosdk::KelvoConnectionDetails& details) override;
    void kelvoManagerOnUnableToAccessInternet(
        kelvosdk::KelvoManager& manager, const kelvosdk::KelvoConnectionDetails& details) override;
    void kelvoManagerOnRedialing(const kelvosdk::KelvoConnectionDetails& details,
                                 const std::optional<foundation::Error>& error) override;
    void kelvoManagerDialErrorReceived(const std::optional<foundation::Error>& error,
                                       const kelvosdk::KelvoConnectionDetails& details) override;
    void kelvoManagerDidReceivedConnectedLocation(
        const std::optional<kelvosdk::KelvoLocation>& location,
        const std::optional<foundation::Error>& error) override;

    void requestNeedsUserApprovalWithBundleId(const std::string& bundleId) override;
    void requestNotInstalledWithBundleId(const std::string& bundleId) override;
    void requestFailedWithBundleId(const std::string& bundleId,
                                   const foundation::Error& error) override;
    void requestCompletedWithBundleId(
        const std::string& bundleId,
        kelvosdk::ExtensionManager::ExtensionManagerResult result) override;

private:
    enum class Extension { OpenVPN, WireGuard, Other };
    Extension extensionFor(const std::string& bundleId) const;
    void setExtensionStatus(Extension extension, std::int64_t status);

    EventProperties connectionProperties(const std::optional<Details>& details,
                                         std::initializer_list<std::span<const std::string_view>> groups) const;
    EventProperties failureProperties(const std::optional<Details>& details,
                                      const std::optional<foundation::Error>& error,
                                      bool shown) const;
    Kelvo::ConnectionInfo baseInfo() const;
    void post(const Kelvo::ConnectionInfo& info, foundation::Dictionary userInfo = {}) const;
    LastConnection storedOrDefaultConnection() const;
    void copyFeedbackConnectionId();
};

}  // namespace korvex
