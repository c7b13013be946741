#pragma once

// The service factories the engine needs. The process-wide networking client
// and analytics client are installed by the composition root.

#include <memory>

#include "engine/Kelvo.h"

namespace korvex {

class NetworkingProtocol;

struct KorvexVPNService {
    static std::shared_ptr<Kelvo> makeKelvo(std::shared_ptr<kelvosdk::KelvoManager> kelvoManager, ErrorSender sentry,
                                            std::shared_ptr<KelvoDataFetcher> kelvoDataFetcher, User user,
                                            AppPreferences appPreference, EventTracker eventTracker,
                                            PreservedPreferences preservedPreferences,
                                            std::shared_ptr<NetworkingProtocol> networkingManager);

    static void installSharedNetworking(std::shared_ptr<NetworkingProtocol> networking);
    static std::shared_ptr<NetworkingProtocol> sharedNetworking();
    // The networking client's reachability monitor, as the composition root hands it over.
    static void installReachability(std::shared_ptr<net::ReachabilityMonitor> monitor);
    static std::shared_ptr<net::ReachabilityMonitor> reachablityManager();

    // The analytics client's main instance, installed by the composition root
    // (none: events go nowhere), and an EventTracker over it and fresh stores.
    static void installAnalytics(std::shared_ptr<EventTracking> analytics);
    static std::shared_ptr<EventTracking> analytics();
    static EventTracker makeEventTracker();
};

}  // namespace korvex
