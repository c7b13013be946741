/*
 * Measures how fast data centres answer and gives lists of countries or cities back with the
 * results filled in. The four public calls share measurePlaces, which works on probes_ rather than
 * on the queue used for connecting. A latency of 0 stands for no measurement throughout.
 */
#include "kelvosdk/KelvoManager.h"

#include "kelvosdk/LatencyProbe.h"

namespace kelvosdk {

// An entry in latencies_ is returned without probing, and a measured value is not added to it. The
// lock is released before the probe, which may wait for the timeout; callers must not hold mutex_.
std::int64_t KelvoManager::latencyOf(const std::string& address) {
    std::uint16_t port;
    std::chrono::milliseconds timeout;
    {
        std::lock_guard lock(mutex_);
        if (auto it = latencies_.find(address); it != latencies_.end()) return it->second;
        port = inventoryLocked().probePort;
        timeout = probeTimeout_;
    }
    return measureLatency(address, port, timeout);
}

// Stores a latency in each centre and the lowest non-zero one in best: 0, 80 and 35 give 35. With
// no list or no answer, best stays 0.
void KelvoManager::measure(std::optional<std::vector<KelvoDatacenters>>& centres, std::int64_t& best) {
    best = 0;
    if (!centres) return;
    for (auto& dc : *centres) {
        dc.latency = dc.ip ? latencyOf(*dc.ip) : 0;
        if (dc.latency != 0 && (best == 0 || dc.latency < best)) best = dc.latency;
    }
}

// Places are probed one after another and come back in the order given, not sorted by latency.
// mayFail decides whether latencyFailure_ is looked at.
template <typename Place, typename Centres>
void KelvoManager::measurePlaces(
    std::vector<Place> places,
    std::function<void(std::optional<std::vector<Place>>, std::optional<foundation::Error>)> response,
    Centres centresOf, bool mayFail) {
    probes_.async([self = shared_from_this(), places = std::move(places), response = std::move(response), centresOf,
                   mayFail]() mutable {
        std::optional<foundation::Error> failure;
        if (mayFail) {
            std::lock_guard lock(self->mutex_);
            failure = self->latencyFailure_;
        }
        if (failure) {
            if (response) response(std::nullopt, std::move(failure));
            return;
        }
        for (auto& place : places) self->measure(centresOf(place), place.latency);
        if (response) response(std::move(places), std::nullopt);
    });
}

namespace {

// Returned by reference, so that measure writes into the place itself.
auto& centresOfCountry(KelvoCountry& country) { return country.dataCenters; }
auto& centresOfCity(KelvoCity& city) { return city.data_centers; }

// The measured list alone, for the callers that take no failure: latency probing never fails them.
template <typename Place>
std::function<void(std::optional<std::vector<Place>>, std::optional<foundation::Error>)> listOnly(
    std::function<void(std::vector<Place>)> response) {
    // The wrapper is never empty, so measurePlaces' own check passes and an empty response has to
    // be caught here.
    return [response = std::move(response)](std::optional<std::vector<Place>> places, std::optional<foundation::Error>) {
        if (response) response(std::move(places).value_or(std::vector<Place>{}));
    };
}

}  // namespace

void KelvoManager::getOptimizedCountries(std::vector<KelvoCountry> countries, CountriesAnswer response) {
    measurePlaces(std::move(countries), std::move(response), centresOfCountry, true);
}

void KelvoManager::getOptimizedCities(std::vector<KelvoCity> cities, CitiesAnswer response) {
    measurePlaces(std::move(cities), std::move(response), centresOfCity, true);
}

void KelvoManager::getOptimizedCountries(std::vector<KelvoCountry> countries,
                                         std::function<void(std::vector<KelvoCountry>)> response) {
    measurePlaces(std::move(countries), listOnly(std::move(response)), centresOfCountry, false);
}

void KelvoManager::getOptimizedCities(std::vector<KelvoCity> cities, std::function<void(std::vector<KelvoCity>)> response) {
    measurePlaces(std::move(cities), listOnly(std::move(response)), centresOfCity, false);
}

}  // namespace kelvosdk
