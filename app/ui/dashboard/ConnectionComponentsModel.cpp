/*
 * Builds the payloads for the troubleshooting and top-bar analytics events and hands them to the
 * event tracker it holds. The troubleshooting events start from whatever properties the caller
 * passes and lay their own keys on top, while the top-bar events are built from scratch out of the
 * notification's texts. The constructor only moves its collaborators into place, so nothing is
 * tracked until a method is called.
 */
#include "dashboard/ConnectionComponentsModel.h"

namespace korvex {

namespace {

// Works on a copy, so the caller's properties stay as they were, and absent properties count as an
// empty set. An added key replaces one of the same name: {vpn_state: "a", step: 1} with an added
// vpn_state of "b" gives {vpn_state: "b", step: 1}.
EventProperties withKeys(const std::optional<EventProperties>& properties,
                         std::initializer_list<std::pair<const char*, std::any>> added) {
    EventProperties out = properties.value_or(EventProperties{});
    for (const auto& [key, value] : added) out.insert_or_assign(key, value);
    return out;
}

}  // namespace

ConnectionComponentsModel::ConnectionComponentsModel(std::shared_ptr<Kelvo> kelvo,
                                                     std::shared_ptr<KelvoDataFetcher> kelvoDataFetcher, User user,
                                                     EventTracker eventTracker,
                                                     PreservedPreferences preservedPreference,
                                                     std::shared_ptr<NetworkingProtocol> networkingManager,
                                                     AppPreferences appPreferences)
    : kelvo(std::move(kelvo)),
      kelvoDataFetcher(std::move(kelvoDataFetcher)),
      user(std::move(user)),
      eventTracker(std::move(eventTracker)),
      preservedPreference(std::move(preservedPreference)),
      networkingManager(std::move(networkingManager)),
      appPreferences(std::move(appPreferences)) {}

bool ConnectionComponentsModel::isExpired() const { return user.status() == User::Status::Expired; }

void ConnectionComponentsModel::trackTroubleshootViewed(const std::string& vpnState, bool isTimeout,
                                                        const std::optional<EventProperties>& properties) {
    eventTracker.track(AnalyticsEvent::ViewTroubleshoot,
                       withKeys(properties, {{"vpn_state", vpnState}, {"is_timeout", isTimeout}}));
}

void ConnectionComponentsModel::trackTroubleshootStarted(const std::string& vpnState, const std::string& action,
                                                         const std::optional<EventProperties>& properties) {
    eventTracker.track(AnalyticsEvent::StartTroubleshoot,
                       withKeys(properties, {{"vpn_state", vpnState}, {"action", action}}));
}

void ConnectionComponentsModel::trackTroubleshootCancelled(const std::optional<EventProperties>& properties) {
    // The explicit std::string matters: a bare literal would be stored in the std::any as const
    // char*, and a reader casting to std::string would not find it.
    eventTracker.track(AnalyticsEvent::CancelTroubleshoot, withKeys(properties, {{"source", std::string("topbar")}}));
}

void ConnectionComponentsModel::trackTopBarViewed(const NotificationBarController::Notification& notification) {
    // Title and message travel as one text joined by a single space. A button the notification
    // lacks is sent as an empty title, so both keys are present in each event.
    eventTracker.track(AnalyticsEvent::ViewTopbar,
                       EventProperties{{"message", notification.title + " " + notification.message},
                                       {"primary_cta_title", notification.primaryButtonTitle.value_or("")},
                                       {"secondary_cta_title", notification.secondaryButtonTitle.value_or("")},
                                       {"persistent", notification.closeable}});
}

void ConnectionComponentsModel::trackTopBarClosed(const std::string& message, const std::string& primaryTitle,
                                                  const std::string& secondaryTitle) {
    eventTracker.track(AnalyticsEvent::ClickCloseTopbar, EventProperties{{"message", message},
                                                                         {"primary_cta_title", primaryTitle},
                                                                         {"secondary_cta_title", secondaryTitle}});
}

}  // namespace korvex
