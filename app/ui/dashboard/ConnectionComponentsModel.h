/*
 * Bundles the services the connection section works with and the analytics calls made on its
 * behalf. The collaborators are public, so dashboard code reaches the engine and the tracker
 * through the model instead of looking them up again.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "engine/Kelvo.h"
#include "engine/KelvoDataFetcher.h"
#include "foundation/AppPreferences.h"
#include "foundation/EventTracker.h"
#include "foundation/PreservedPreferences.h"
#include "foundation/User.h"
#include "kit/NotificationBarController.h"

namespace korvex {

// A forward declaration is enough here, because the type is only held through a shared_ptr.
class NetworkingProtocol;

// The connection section's collaborators and its troubleshooting and top-bar analytics.
class ConnectionComponentsModel final {
public:
    ConnectionComponentsModel(std::shared_ptr<Kelvo> kelvo, std::shared_ptr<KelvoDataFetcher> kelvoDataFetcher,
                              User user, EventTracker eventTracker, PreservedPreferences preservedPreference,
                              std::shared_ptr<NetworkingProtocol> networkingManager, AppPreferences appPreferences);

    bool isExpired() const;
    // The state and timeout given here win over same-named keys in properties, which may be
    // nullopt.
    void trackTroubleshootViewed(const std::string& vpnState, bool isTimeout,
                                 const std::optional<EventProperties>& properties);
    void trackTroubleshootStarted(const std::string& vpnState, const std::string& action,
                                  const std::optional<EventProperties>& properties);
    void trackTroubleshootCancelled(const std::optional<EventProperties>& properties);
    void trackTopBarViewed(const NotificationBarController::Notification& notification);
    void trackTopBarClosed(const std::string& message, const std::string& primaryTitle,
                           const std::string& secondaryTitle);

    // Must be set: the home page calls through it directly when a connection attempt fails.
    std::shared_ptr<Kelvo> kelvo;
    std::shared_ptr<KelvoDataFetcher> kelvoDataFetcher;
    User user;
    EventTracker eventTracker;
    PreservedPreferences preservedPreference;
    std::shared_ptr<NetworkingProtocol> networkingManager;
    AppPreferences appPreferences;
};

}  // namespace korvex
