#pragma once

// The SDK's delegate for both managers. One listener is current at a time:
// each SDK set-up makes a new one and puts it in the process-wide slot, which
// owns it; the SDK and the blocks hold it weakly and keep it alive only for
// the length of a callback.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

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
    using PacketsTransmitted =
        std::function<void(std::optional<std::uint64_t> received, std::optional<std::uint64_t> sent)>;

    StateListener(AppPreferences appPreference, EventTracker eventTracker, PreservedPreferences preservedPreferences,
                  bool publicIpAddressUpdated, StateChanged stateChanged, PacketsTransmitted packetsTransmitted);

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

    void kelvoManagerDidInitialized(kelvosdk::KelvoManager& manager) override;
    void kelvoManagerDidConnecting(kelvosdk::KelvoManager& manager) override;
    void kelvoManagerDidConnect(const kelvosdk::KelvoConnectionDetails& details) override;
    void kelvoManagerDidPaused(kelvosdk::KelvoManager& manager) override;
    void kelvoManagerDidDisconnect(const kelvosdk::KelvoConnectionDetails& details) override;
    void kelvoManagerOnUnableToAccessInternet(kelvosdk::KelvoManager& manager,
                                              const kelvosdk::KelvoConnectionDetails& details) override;
    void kelvoManagerOnRedialing(const kelvosdk::KelvoConnectionDetails& details,
                                 const std::optional<foundation::Error>& error) override;
    void kelvoManagerDialErrorReceived(const std::optional<foundation::Error>& error,
                                       const kelvosdk::KelvoConnectionDetails& details) override;
    void kelvoManagerDidReceivedConnectedLocation(const std::optional<kelvosdk::KelvoLocation>& location,
                                                  const std::optional<foundation::Error>& error) override;

    void requestNeedsUserApprovalWithBundleId(const std::string& bundleId) override;
    void requestFailedWithBundleId(const std::string& bundleId, const foundation::Error& error) override;
    void requestCompletedWithBundleId(const std::string& bundleId,
                                      kelvosdk::ExtensionManager::ExtensionManagerResult result) override;
};

}  // namespace korvex
