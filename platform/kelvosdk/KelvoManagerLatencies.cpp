#include "kelvosdk/KelvoManager.h"

namespace kelvosdk {

template <typename Place, typename Centres>
void KelvoManager::measurePlaces(
    std::vector<Place> places,
    std::function<void(std::optional<std::vector<Place>>, std::optional<foundation::Error>)> response,
    Centres centresOf) {
    probes_.async([self = shared_from_this(), places = std::move(places), response = std::move(response),
                   centresOf]() mutable {
        std::optional<foundation::Error> failure;
        {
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

void KelvoManager::getOptimizedCountries(std::vector<KelvoCountry> countries, CountriesAnswer response) {
    measurePlaces(std::move(countries), std::move(response),
                  [](KelvoCountry& country) -> auto& { return country.dataCenters; });
}

void KelvoManager::getOptimizedCities(std::vector<KelvoCity> cities, CitiesAnswer response) {
    measurePlaces(std::move(cities), std::move(response), [](KelvoCity& city) -> auto& { return city.data_centers; });
}

}  // namespace kelvosdk
