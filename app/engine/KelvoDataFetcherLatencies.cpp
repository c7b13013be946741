/*
 * Turns location records into the SDK's cities and countries for measuring, then brings the SDK's
 * answers back into the records. Both kinds of answer are reduced to one entry form and go through
 * updateLatencies, which matches them by id, changes the shared records in place and updates the
 * favourites, recents, recommended server and last connection. The completion gets the matched
 * records in the order of the answer, after updateLatencies has released its lock. A latency of
 * zero in an answer is handled as a failed ping.
 */
#include <algorithm>
#include <charconv>

#include "engine/Kelvo.h"
#include "engine/KelvoConnectionState.h"
#include "engine/KelvoDataFetcher.h"
#include "foundation/AnalyticsEvent.h"
#include "foundation/NotificationCenter.h"

namespace korvex {

namespace {

// An optional sign, then decimal digits, nothing else.
std::optional<std::int64_t> decimalId(std::string_view text) {
    // std::from_chars accepts a leading minus but no plus, so the plus is removed first: "+42"
    // gives 42.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Parsing must use up the whole text: "12a" stops at the letter and is refused, as is a number
    // too large for 64 bits.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::vector<kelvosdk::KelvoDatacenters>> toSdk(const std::optional<std::vector<DataCenter>>& centres) {
    // No list stays no list, which keeps it distinct from a list with no entries.
    if (!centres) return std::nullopt;
    std::vector<kelvosdk::KelvoDatacenters> list;
    for (const auto& dc : *centres) list.push_back({dc.id, dc.ip, dc.latency, dc.hostname});
    return list;
}

}  // namespace

std::vector<kelvosdk::KelvoCity> KelvoDataFetcher::makeKelvoCities(const Servers& servers) {
    std::vector<kelvosdk::KelvoCity> cities;
    for (const auto& server : servers) {
        if (!server) continue;
        auto id = decimalId(server->id);
        if (!id) continue;  // only city records carry decimal ids; anything else cannot be measured
        kelvosdk::KelvoCity city;
        city.cityId = *id;
        city.name = server->name;
        city.country = server->code;
        city.data_centers = toSdk(server->dataCenters);
        cities.push_back(std::move(city));
    }
    return cities;
}

std::vector<kelvosdk::KelvoCountry> KelvoDataFetcher::makeKelvoCountries(const Servers& servers) {
    std::vector<kelvosdk::KelvoCountry> countries;
    for (const auto& server : servers) {
        if (!server) continue;
        kelvosdk::KelvoCountry country;
        // The id goes out as the country field, which updateCountryLatencies later uses to find
        // the record again.
        country.country = server->id;
        country.name = server->name;
        country.dataCenters = toSdk(server->dataCenters);
        countries.push_back(std::move(country));
    }
    return countries;
}

// Called with locationStoresMutex held and a non-null record. The store comes before the post, so
// observers that read the preference find the new latency.
void KelvoDataFetcher::setRecommendedLatency(const ServerPointer& recommended, std::int64_t latency) {
    recommended->latency = latency;
    appPreference.setRecommendedServer(recommended);
    foundation::NotificationCenter::defaultCenter().post(std::string(KelvoRecommendedServerUpdated), recommended);
}

void KelvoDataFetcher::updateLatencies(const std::vector<LatencyAnswer>& answer, const Servers& servers,
                                       const ServerPointer& recommended, std::string_view type, Servers& result) {
    eventTracker.track(AnalyticsEvent::PingTime, EventProperties{{"type", std::string(type)}});
    std::lock_guard lock(locationStoresMutex());
    auto favorites = preservedPreferences.favorites();
    auto recents = preservedPreferences.recents();
    for (const auto& entry : answer) {
        if (!entry.id) continue;
        auto it = std::find_if(servers.begin(), servers.end(), [&](auto& s) { return s && s->id == *entry.id; });
        if (it == servers.end()) continue;
        const auto& server = *it;
        if (entry.latency != 0) {
            server->latency = entry.latency;
        } else {
            // A failed ping keeps the record's earlier latency. The answer's data centres must be
            // taken over before the report, which picks the failed ones out of the record.
            server->dataCenters = makeDataCenters(entry.dataCenters);
            reportFailedPing(*server, *Kelvo::makeDefault());
        }
        auto favorite = std::find_if(favorites.begin(), favorites.end(), [&](auto& s) { return s && s->id == server->id; });
        if (favorite != favorites.end()) {
            (*favorite)->latency = server->latency;
            // updateFavorite also replaces the matching recent, so recents are searched only for
            // locations that are not favourites. It locks the mutex again, which works because the
            // mutex is recursive.
            updateFavorite(*favorite);
            server->favorite = true;
        } else {
            auto recent = std::find_if(recents.begin(), recents.end(), [&](auto& s) { return s && s->id == server->id; });
            if (recent != recents.end()) {
                (*recent)->latency = server->latency;
                updateRecentLocked(*recent);
            }
        }
        // A location never measured must not erase the recommended server's measured latency.
        if (recommended && recommended->id == server->id && server->latency != Server::LatencyNotMeasured)
            setRecommendedLatency(recommended, server->latency);
        result.push_back(server);
    }
    if (auto last = appPreference.lastConnection(); last && last->server) {
        // No null check is needed here, since result receives only records that were matched by id
        // above.
        auto match = std::find_if(result.begin(), result.end(), [&](auto& s) { return s->id == last->server->id; });
        if (match != result.end()) {
            last->server->latency = (*match)->latency;
            appPreference.setLastConnection(last);
        }
    }
}

void KelvoDataFetcher::updateCityLatencies(const std::vector<kelvosdk::KelvoCity>& answer, const Servers& servers,
                                           const ServerPointer& recommended,
                                           const std::function<void(Servers)>& completion) {
    std::vector<LatencyAnswer> entries;
    // The number is turned back into text to match the record's id: a record "42" was sent as 42
    // and is looked up as "42".
    for (const auto& city : answer) entries.push_back({std::to_string(city.cityId), city.latency, city.data_centers});
    Servers result;
    updateLatencies(entries, servers, recommended, "City", result);
    if (completion) completion(std::move(result));
}

void KelvoDataFetcher::updateCountryLatencies(const std::vector<kelvosdk::KelvoCountry>& answer,
                                              const Servers& servers, const ServerPointer& recommended,
                                              const std::function<void(Servers)>& completion) {
    std::vector<LatencyAnswer> entries;
    for (const auto& country : answer) entries.push_back({country.country, country.latency, country.dataCenters});
    Servers result;
    updateLatencies(entries, servers, recommended, "Country", result);
    // Only the country measurement stores its result as the country list; the city one just hands
    // it to the completion.
    preservedPreferences.setCountriesLater(result);
    if (completion) completion(std::move(result));
}

// Lists the ids of data centres whose latency is zero: with centre 11 at 0 and centre 12 at 35,
// only "11" is reported. Without data centres the event still goes out, with an empty list.
void KelvoDataFetcher::reportFailedPing(const Server& server, const Kelvo& kelvo) {
    foundation::Array failed;
    if (server.dataCenters)
        for (const auto& dc : *server.dataCenters)
            if (dc.latency == 0) failed.emplace_back(std::to_string(dc.id));
    // Without an SDK manager the status counts as 0 and is translated like any other.
    auto status = kelvo.kelvoManager ? kelvo.kelvoManager->getCurrentVPNStatus() : 0;
    eventTracker.track(AnalyticsEvent::FailPing,
                       EventProperties{{"location", server.name},
                                       {"data_centers", failed},
                                       {"connection_state", std::string(caseName(connectionStateFromSDKStatus(status)))}});
}

}  // namespace korvex
