/*
 * Starts the country load for the location picker: it begins an analytics timing, passes the
 * stored list to the fetcher and relays each answer to the caller.
 */
#include "preferences/SettingsLocationModel.h"

#include "foundation/AnalyticsEvent.h"

namespace korvex {

SettingsLocationModel::SettingsLocationModel(std::shared_ptr<KelvoDataFetcher> kelvoDataFetcher)
    : kelvoDataFetcher_(std::move(kelvoDataFetcher)) {}

void SettingsLocationModel::loadCountries(Completion completion) {
    // With no fetcher the completion is never called.
    if (!kelvoDataFetcher_) return;
    if (const auto& mixpanel = kelvoDataFetcher_->eventTracker.mixpanel())
        mixpanel->timeEvent(EventTracker::eventName(AnalyticsEvent::LocationLoadTime));
    auto cached = kelvoDataFetcher_->appPreference.countries();
    // Held weakly so that a pending load does not keep the fetcher alive.
    std::weak_ptr<KelvoDataFetcher> weak = kelvoDataFetcher_;
    kelvoDataFetcher_->fetchLocations(std::move(cached),
                                      [weak, completion = std::move(completion)](foundation::Expected<Servers> servers) {
                                          if (weak.expired() || !completion) return;
                                          completion(std::move(servers));
                                      });
}

}  // namespace korvex
