#include "kelvosdk/KelvoManager.h"

namespace kelvosdk {

void KelvoManager::getOptimizedCountries(std::vector<KelvoCountry> countries, CountriesAnswer response) {
    probes_.async([self = shared_from_this(), countries = std::move(countries), response = std::move(response)]() mutable {
        std::optional<foundation::Error> failure;
        {
            std::lock_guard lock(self->mutex_);
            failure = self->latencyFailure_;
        }
        if (failure) {
            if (response) response(std::nullopt, std::move(failure));
            return;
        }
        for (auto& country : countries) self->measure(country.dataCenters, country.latency);
        if (response) response(std::move(countries), std::nullopt);
    });
}

void KelvoManager::getOptimizedCities(std::vector<KelvoCity> cities, CitiesAnswer response) {
    probes_.async([self = shared_from_this(), cities = std::move(cities), response = std::move(response)]() mutable {
        std::optional<foundation::Error> failure;
        {
            std::lock_guard lock(self->mutex_);
            failure = self->latencyFailure_;
        }
        if (failure) {
            if (response) response(std::nullopt, std::move(failure));
            return;
        }
        for (auto& city : cities) self->measure(city.data_centers, city.latency);
        if (response) response(std::move(cities), std::nullopt);
    });
}

}  // namespace kelvosdk
