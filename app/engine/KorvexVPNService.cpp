/*
 * Builds the engine's main objects and holds the process-wide networking, analytics and
 * reachability instances. The install functions fill or replace an instance, and the getters hand
 * out shared ownership, so a caller's object outlives a later replacement. Until something is
 * installed a getter returns null, so installation has to come before any use that needs the
 * object.
 */
#include "engine/KorvexVPNService.h"

#include <mutex>

namespace korvex {

namespace {

// Guards all three pointers below, not just networking. It is not recursive: code that runs under
// it, including the destructor of a replaced object, must not call these accessors.
std::mutex networkingMutex;
std::shared_ptr<NetworkingProtocol> networking;
std::shared_ptr<EventTracking> analyticsClient;
std::shared_ptr<net::ReachabilityMonitor> reachability;

}  // namespace

std::shared_ptr<Kelvo> KorvexVPNService::makeKelvo(std::shared_ptr<kelvosdk::KelvoManager> kelvoManager,
                                                   ErrorSender sentry,
                                                   std::shared_ptr<KelvoDataFetcher> kelvoDataFetcher, User user,
                                                   AppPreferences appPreference, EventTracker eventTracker,
                                                   PreservedPreferences preservedPreferences,
                                                   std::shared_ptr<NetworkingProtocol> networkingManager) {
    // The networking manager is passed on as given; a null one is not replaced with the shared
    // instance.
    return std::make_shared<Kelvo>(std::move(kelvoManager), sentry, std::move(kelvoDataFetcher), std::move(user),
                                   std::move(appPreference), std::move(eventTracker),
                                   std::move(preservedPreferences), std::move(networkingManager));
}

void KorvexVPNService::installSharedNetworking(std::shared_ptr<NetworkingProtocol> value) {
    std::lock_guard lock(networkingMutex);
    networking = std::move(value);
}

std::shared_ptr<NetworkingProtocol> KorvexVPNService::sharedNetworking() {
    std::lock_guard lock(networkingMutex);
    return networking;
}

void KorvexVPNService::installReachability(std::shared_ptr<net::ReachabilityMonitor> monitor) {
    std::lock_guard lock(networkingMutex);
    reachability = std::move(monitor);
}

std::shared_ptr<net::ReachabilityMonitor> KorvexVPNService::reachablityManager() {
    std::lock_guard lock(networkingMutex);
    return reachability;
}

void KorvexVPNService::installAnalytics(std::shared_ptr<EventTracking> value) {
    std::lock_guard lock(networkingMutex);
    analyticsClient = std::move(value);
}

std::shared_ptr<EventTracking> KorvexVPNService::analytics() {
    std::lock_guard lock(networkingMutex);
    return analyticsClient;
}

EventTracker KorvexVPNService::makeEventTracker() {
    // The tracker is given whichever analytics client is installed at this moment, so install the
    // client first. analytics() takes the lock itself, so this must not be called with the lock
    // held.
    return EventTracker(analytics(), AppPreferences::makeStandard(), PreservedPreferences::makeStandard());
}

}  // namespace korvex
