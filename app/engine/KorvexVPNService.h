#pragma once

// The service factories, the version-check handler and the logout sequence. The
// process-wide networking client and analytics client are installed by the composition root.

#include <functional>
#include <memory>

#include "engine/Kelvo.h"

namespace korvex {

class AuthProtocol;
class NetworkingProtocol;
class UserAuthentication;
struct CheckUpdateVersionModel;

struct KorvexVPNService {
    using CheckUpdateVersionModel = korvex::CheckUpdateVersionModel;
    using VersionCompletion = std::function<void(foundation::Expected<CheckUpdateVersionModel>)>;

    static std::shared_ptr<Kelvo> makeKelvo(std::shared_ptr<kelvosdk::KelvoManager> kelvoManager, ErrorSender sentry,
                                            std::shared_ptr<KelvoDataFetcher> kelvoDataFetcher, User user,
                                            AppPreferences appPreference, EventTracker eventTracker,
                                            PreservedPreferences preservedPreferences,
                                            std::shared_ptr<NetworkingProtocol> networkingManager);

    // These need the sign-in and interface layers above the engine and are defined there:
    // the sign-in factory with the sign-in object, the rest in the app shell.
    static std::shared_ptr<UserAuthentication> makeUserAuthentication(
        std::shared_ptr<NetworkingProtocol> networkingManager, PreservedPreferences preference, User user,
        AppPreferences appPreference, EventTracker eventTracker, std::shared_ptr<Kelvo> kelvo, ErrorSender sentry,
        std::shared_ptr<AuthProtocol> auth);
    static void handleVersionCheck(foundation::Expected<CheckUpdateVersionModel> result, bool silent,
                                   AppPreferences appPreferences, const VersionCompletion& completion);
    // Asks first while a connection is up or being made.
    static void logout(const std::shared_ptr<Kelvo>& kelvo, User user, ErrorSender sentry, EventTracker eventTracker);
    static void disconnectAndLogout(int response, User user, EventTracker eventTracker);
    static void clearSession(User user, const std::shared_ptr<UserAuthentication>& userAuthentication,
                             EventTracker eventTracker);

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
