/*
 * Resolves a location record against the saved country list by matching the record's id to each
 * entry's country field, either to start a connection or to name a dedicated-IP record. Both
 * methods read the list from preferences on each call. An empty list leaves nothing to check
 * against, so the record goes on with its own fields; a filled list that lacks the record stops
 * the work.
 */
#include "engine/Kelvo.h"
#include "engine/KelvoDataFetcher.h"
#include "foundation/UserDefaultsCoding.h"

namespace korvex {

namespace {

std::vector<kelvosdk::KelvoCountry> savedCountries(const AppPreferences& preferences) {
    return decodedArray<kelvosdk::KelvoCountry>(preferences.defaults(),
                                                KelvoDataFetcher::CountriesKey)
        .value_or(std::vector<kelvosdk::KelvoCountry>{});
}

const kelvosdk::KelvoCountry* lookUp(const std::vector<kelvosdk::KelvoCountry>& countries,
                                     const Server& server) {
    for (const auto& country : countries)
        if (country.country && *country.country == server.id) return &country;
    return nullptr;
}

}  // namespace

void KelvoDataFetcher::connectRecommended(
    const ServerPointer& server, const std::shared_ptr<Kelvo>& kelvo, LastConnection lastConnection,
    bool refuseIfActive, std::function<void(std::optional<foundation::Error>)> completion) {
    // Holds completion by reference, so it may run only before completion is moved into
    // connectToCountry.
    auto fail = [&] {
        if (completion)
            completion(
                foundation::Error(std::string(Kelvo::ErrorDomain), Kelvo::CountryNotCachedCode,
                                  std::string_view("The country is not in the saved countries.")));
    };
    if (!server || !kelvo) return fail();
    auto countries = savedCountries(appPreference);
    kelvosdk::KelvoCountry country;
    if (!countries.empty()) {
        auto found = lookUp(countries, *server);
        if (!found) return fail();
        // The whole entry is copied, so the SDK also gets the fields that a location record does
        // not carry.
        country = *found;
    } else {
        country.country = server->id;
        country.name = server->name;
        country.iso_code = server->code;
    }
    kelvo->connectToCountry(std::move(country), std::move(lastConnection), refuseIfActive,
                            std::move(completion));
}

void KelvoDataFetcher::storeDedicatedServer(const ServerPointer& server,
                                            PreservedPreferences& preference) {
    if (!server) return;
    auto countries = savedCountries(appPreference);
    if (!countries.empty()) {
        auto found = lookUp(countries, *server);
        if (!found) return;
        // This writes into the caller's shared record; a country without a name falls back to the
        // record's host.
        server->name = found->name ? *found->name : server->host;
    }
    // Storing a record also clears the saved API error, while the early returns above leave both
    // untouched.
    preference.setDedicatedServer(server);
    preference.setDedicatedIpApiError(std::nullopt);
}

}  // namespace korvex
