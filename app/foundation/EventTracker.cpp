/*
 * Sends app events to the analytics client, adding context on the way. Construction registers the
 * super properties from the two preference stores; track then adds a time and the stored public IP
 * address, converts the loosely typed values and passes the event on. A tracker without a client
 * is valid: constructing, tracking and identifying then do nothing.
 */
#include "EventTracker.h"

#include <chrono>
#include <cstdint>

#include "BundleConfiguration.h"

namespace korvex {

EventTracker::EventTracker(std::shared_ptr<EventTracking> mixpanel, AppPreferences appPreference,
                           PreservedPreferences preservedPreference)
    : mixpanel_(std::move(mixpanel)),
      appPreference_(std::move(appPreference)),
      preservedPreference_(std::move(preservedPreference)) {
    if (!mixpanel_) return;
    // Reads the members, not the parameters, which were moved from above.
    foundation::Dictionary superProperties{
        {"app_release_code", BundleConfiguration::releaseCode()},
        {"test_group", std::string(rawValue(preservedPreference_.userTestGroup()))},
        {"locale", appPreference_.preferredLanguageCode()},
    };
    mixpanel_->registerSuperProperties(superProperties);
}

// An event for which no name is found goes out as "app_launched".
std::string EventTracker::eventName(AnalyticsEvent event) {
    return std::string(analyticsEventName(event).value_or("app_launched"));
}

// Whole days since the Unix epoch, given in seconds: at 1700000000 the floor is day 19675, so the
// result is 1699920000.
double EventTracker::startOfCurrentUTCDay() {
    auto now = std::chrono::system_clock::now();
    auto day = std::chrono::floor<std::chrono::days>(now);
    return std::chrono::duration<double>(day.time_since_epoch()).count();
}

// any_cast matches the exact stored type and never converts, so each accepted type needs its own
// line; a short, for example, gives none.
std::optional<foundation::Value> EventTracker::propertyValue(const std::any& value) {
    if (auto* v = std::any_cast<foundation::Value>(&value)) return *v;
    if (auto* v = std::any_cast<std::string>(&value)) return foundation::Value(*v);
    // A null C string gives none, since text cannot be built from it.
    if (auto* v = std::any_cast<const char*>(&value)) return *v ? std::optional(foundation::Value(*v)) : std::nullopt;
    if (auto* v = std::any_cast<std::string_view>(&value)) return foundation::Value(*v);
    if (auto* v = std::any_cast<bool>(&value)) return foundation::Value(*v);
    if (auto* v = std::any_cast<int>(&value)) return foundation::Value(*v);
    if (auto* v = std::any_cast<unsigned>(&value)) return foundation::Value(*v);
    if (auto* v = std::any_cast<long>(&value)) return foundation::Value(*v);
    if (auto* v = std::any_cast<long long>(&value)) return foundation::Value(*v);
    if (auto* v = std::any_cast<unsigned long>(&value)) return foundation::Value(*v);
    if (auto* v = std::any_cast<unsigned long long>(&value)) return foundation::Value(*v);
    if (auto* v = std::any_cast<double>(&value)) return foundation::Value(*v);
    if (auto* v = std::any_cast<float>(&value)) return foundation::Value(static_cast<double>(*v));
    if (auto* v = std::any_cast<foundation::Date>(&value)) return foundation::Value(*v);
    if (auto* v = std::any_cast<foundation::Dictionary>(&value)) return foundation::Value(*v);
    if (auto* v = std::any_cast<foundation::Array>(&value)) return foundation::Value(*v);
    return std::nullopt;
}

void EventTracker::track(AnalyticsEvent event, std::optional<EventProperties> properties) const {
    if (!mixpanel_) return;
    // Works on its own map, so the entries set below replace a caller's "time" or "ip".
    EventProperties map = properties ? std::move(*properties) : EventProperties{};
    switch (event) {
        case AnalyticsEvent::Connected:
        case AnalyticsEvent::Disconnected:
        case AnalyticsEvent::Utc:
        case AnalyticsEvent::Connect:
        case AnalyticsEvent::Utb:
        case AnalyticsEvent::Ttc:
        case AnalyticsEvent::Cancelled: map["time"] = startOfCurrentUTCDay(); break;
        case AnalyticsEvent::Install:
            // The install event carries the stored install date, or the present moment if none is
            // stored, while the events above carry the day's start as a number.
            map["time"] = appPreference_.appInstallTime().value_or(foundation::Date::now());
            break;
        default: break;
    }
    auto ip = appPreference_.defaults().string("AppPreference.publicIpAddress");
    // Geolocation by request address is the fallback. Once a non-empty stored address goes along
    // as "ip", it is switched off for this event.
    bool useIPAddressForGeoLocation = true;
    if (ip && !ip->empty()) {
        map["ip"] = *ip;
        useIPAddressForGeoLocation = false;
    }
    foundation::Dictionary converted;
    for (const auto& [key, value] : map)
        if (auto v = propertyValue(value)) converted.emplace(key, std::move(*v));
    mixpanel_->track(eventName(event), std::move(converted), useIPAddressForGeoLocation);
}

void EventTracker::identify(std::string_view distinctId, std::string_view username, bool inTestGroupB) const {
    if (!mixpanel_) return;
    mixpanel_->identify(distinctId, true, nullptr);
    // Sends "test_group" again, this time from the caller's flag instead of the stored group used
    // at construction.
    mixpanel_->registerSuperProperties({{"username", std::string(username)}, {"test_group", inTestGroupB ? "GroupB" : "GroupA"}});
}

}  // namespace korvex
