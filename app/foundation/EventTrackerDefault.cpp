/*
 * Builds a tracker from the shared analytics client and the standard preference stores.
 */
#include "AnalyticsClientTracking.h"
#include "EventTracker.h"

namespace korvex {

EventTracker EventTracker::makeDefault() {
    return EventTracker(AnalyticsClientTracking::mainInstance(), AppPreferences::makeStandard(),
                        PreservedPreferences::makeStandard());
}

}  // namespace korvex
