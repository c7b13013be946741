#pragma once

// The analytics facade: events by number, enriched with "time" and "ip" where
// the event asks for it, over the analytics client. Light; build one per use.

#include <any>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/AnalyticsEvent.h"
#include "foundation/AppPreferences.h"
#include "foundation/EventTracking.h"
#include "foundation/PreservedPreferences.h"
#include "foundation/Value.h"

namespace korvex {

// Properties as callers build them. Values the client takes: texts, Booleans,
// numbers, dates and property-list values; any other value is left out alone.
using EventProperties = std::map<std::string, std::any, std::less<>>;

class EventTracker final {
public:
    // Registers the super properties "app_release_code", "test_group" and "locale".
    EventTracker(std::shared_ptr<EventTracking> mixpanel, AppPreferences appPreference,
                 PreservedPreferences preservedPreference);
    // Over the analytics client's main instance and fresh standard stores.
    static EventTracker makeDefault();

    const std::shared_ptr<EventTracking>& mixpanel() const { return mixpanel_; }
    void setMixpanel(std::shared_ptr<EventTracking> mixpanel) { mixpanel_ = std::move(mixpanel); }

    void track(AnalyticsEvent event, std::optional<EventProperties> properties = std::nullopt) const;
    void identify(std::string_view distinctId, std::string_view username, bool inTestGroupB) const;
    static std::string eventName(AnalyticsEvent event);

    // The client's form of one value; none for a kind it does not take.
    static std::optional<foundation::Value> propertyValue(const std::any& value);
    static double startOfCurrentUTCDay();

private:
    std::shared_ptr<EventTracking> mixpanel_;
    AppPreferences appPreference_;
    PreservedPreferences preservedPreference_;
};

}  // namespace korvex
