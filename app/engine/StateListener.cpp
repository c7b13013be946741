#include "engine/StateListener.h"

#include <mutex>

namespace korvex {

namespace {

std::mutex slotMutex;
std::shared_ptr<StateListener> slot;

}  // namespace

StateListener::StateListener(AppPreferences appPreference, EventTracker eventTracker,
                             PreservedPreferences preservedPreferences, bool publicIpAddressUpdated,
                             StateChanged stateChanged, PacketsTransmitted packetsTransmitted)
    : appPreference(std::move(appPreference)),
      eventTracker(std::move(eventTracker)),
      preservedPreferences(std::move(preservedPreferences)),
      publicIpAddressUpdated(publicIpAddressUpdated),
      stateChanged(std::move(stateChanged)),
      packetsTransmitted(std::move(packetsTransmitted)) {}

std::shared_ptr<StateListener> StateListener::current() {
    std::lock_guard lock(slotMutex);
    return slot;
}

void StateListener::replaceCurrent(std::shared_ptr<StateListener> listener) {
    std::shared_ptr<StateListener> previous;
    {
        std::lock_guard lock(slotMutex);
        previous = std::exchange(slot, std::move(listener));
    }
}

// The handlers behind these callbacks (state notifications, drops, redials,
// kill switch, extension statuses) build on this listener.
void StateListener::kelvoManagerDidInitialized(kelvosdk::KelvoManager&) {}
void StateListener::kelvoManagerDidConnecting(kelvosdk::KelvoManager&) {}
void StateListener::kelvoManagerDidConnect(const kelvosdk::KelvoConnectionDetails&) {}
void StateListener::kelvoManagerDidPaused(kelvosdk::KelvoManager&) {}
void StateListener::kelvoManagerDidDisconnect(const kelvosdk::KelvoConnectionDetails&) {}
void StateListener::kelvoManagerOnUnableToAccessInternet(kelvosdk::KelvoManager&,
                                                         const kelvosdk::KelvoConnectionDetails&) {}
void StateListener::kelvoManagerOnRedialing(const kelvosdk::KelvoConnectionDetails&,
                                            const std::optional<foundation::Error>&) {}
void StateListener::kelvoManagerDialErrorReceived(const std::optional<foundation::Error>&,
                                                  const kelvosdk::KelvoConnectionDetails&) {}
void StateListener::kelvoManagerDidReceivedConnectedLocation(const std::optional<kelvosdk::KelvoLocation>&,
                                                             const std::optional<foundation::Error>&) {}
void StateListener::requestNeedsUserApprovalWithBundleId(const std::string&) {}
void StateListener::requestFailedWithBundleId(const std::string&, const foundation::Error&) {}
void StateListener::requestCompletedWithBundleId(const std::string&,
                                                 kelvosdk::ExtensionManager::ExtensionManagerResult) {}

}  // namespace korvex
