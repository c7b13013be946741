/*
 * Turns the SDK's country list into Server records and keeps favorites, recents and the
 * recommended server in step with them. fetchLocations delivers the caller's cached list and the
 * SDK's answer, both through deliver, which loads the bundled countries table, builds the records
 * and queues them for storing. locationStoresMutex is held while the stored lists are read and
 * changed. A fetcher must be owned by a shared_ptr, because its callbacks refer back to it through
 * weak or shared pointers.
 */
#include "engine/KelvoDataFetcher.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "engine/KorvexVPNService.h"
#include "foundation/AnalyticsEvent.h"
#include "foundation/Bundle.h"
#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaultsCoding.h"

namespace korvex {

// One lock for all fetchers, created on first use. It is recursive because deliver holds it while
// buildServers calls syncRecommendedServer, which locks it again on the same thread.
std::recursive_mutex& locationStoresMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

KelvoDataFetcher::KelvoDataFetcher(PreservedPreferences preservedPreferences, AppPreferences appPreference,
                                   std::shared_ptr<kelvosdk::KelvoManager> kelvoManager, ErrorSender sentry,
                                   EventTracker eventTracker, User user)
    : preservedPreferences(std::move(preservedPreferences)),
      appPreference(std::move(appPreference)),
      kelvoManager(std::move(kelvoManager)),
      sentry(sentry),
      eventTracker(std::move(eventTracker)),
      user(std::move(user)) {}

std::shared_ptr<KelvoDataFetcher> KelvoDataFetcher::makeDefault() {
    auto manager = kelvosdk::KelvoManager::sharedInstance();
    if (!manager) std::abort();  // the SDK is set up before any inventory is built
    auto user = User::makeStandard();
    // make_shared is needed here: fetchLocations and deliver call shared_from_this, which throws
    // for an object that no shared_ptr owns.
    return std::make_shared<KelvoDataFetcher>(PreservedPreferences(foundation::UserDefaults::standard(), user),
                                              AppPreferences::makeStandard(), std::move(manager), ErrorSender{},
                                              KorvexVPNService::makeEventTracker(), user);
}

// There is no default case, so a compiler can warn when an enumerator is added without a label.
// The empty text at the end serves only values outside the enum.
std::string_view KelvoDataFetcher::label(FavoriteVia via) {
    switch (via) {
        case FavoriteVia::Location: return "Location";
        case FavoriteVia::Recent: return "Recent";
        case FavoriteVia::Connecting: return "Connecting";
        case FavoriteVia::Connected: return "Connected";
        case FavoriteVia::Disconnected: return "Disconnected";
    }
    return "";
}

std::string_view KelvoDataFetcher::favoriteLabel(ServerType type) {
    switch (type) {
        case ServerType::Country: return "Country";
        case ServerType::City: return "City";
        case ServerType::FastestServer: return "SmartConnect";
        case ServerType::DedicatedIp: return "DedicatedIp";
        case ServerType::Shortcut: return "Shortcut";
    }
    return "";
}

namespace {

// The match is exact, including case. A country without a protocol list counts as not offering the
// protocol, and entries without a name are passed over.
bool offers(const kelvosdk::KelvoCountry& country, std::string_view protocolName) {
    if (!country.protocols) return false;
    for (const auto& p : *country.protocols)
        if (p.name && *p.name == protocolName) return true;
    return false;
}

// filterCountries on a list the caller owns: the kept countries are moved, not copied.
std::vector<kelvosdk::KelvoCountry> keepOffering(std::vector<kelvosdk::KelvoCountry> countries,
                                                 std::string_view protocolName) {
    std::erase_if(countries, [&](const kelvosdk::KelvoCountry& c) { return !offers(c, protocolName); });
    return countries;
}

}  // namespace

// completion may run twice, with the cached list and then the SDK's, or once if the SDK's answer
// is delivered first. If the SDK fails, only the cached list arrives. Both calls are made while
// the order mutex is held.
void KelvoDataFetcher::fetchLocations(std::vector<kelvosdk::KelvoCountry> cachedCountries,
                                      std::function<void(foundation::Expected<Servers>)> completion) {
    kelvosdk::KelvoProtocol protocol;
    protocol.setProtocol(preservedPreferences.selectedProtocol().slug());
    auto protocolName = protocol.name.value_or("");

    // The cached delivery and the SDK's run one at a time; once the SDK's has
    // run, the cached one is dropped, so stale records never replace fresh ones.
    struct Order {
        std::mutex mutex;
        bool freshDelivered = false;
    };
    auto order = std::make_shared<Order>();
    // A weak pointer, so a pending request does not keep the fetcher alive. If the fetcher is gone
    // when the answer comes, the list is neither saved nor delivered.
    std::weak_ptr<KelvoDataFetcher> weak = shared_from_this();
    fetchCountries([weak, protocolName, completion, order](std::vector<kelvosdk::KelvoCountry> countries) {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard lock(order->mutex);
        // The full list is saved before filtering, so the saved countries do not depend on the
        // protocol selected at the time.
        setEncodedArray(self->appPreference.defaults(), std::optional(countries), CountriesKey);
        self->deliver(keepOffering(std::move(countries), protocolName), completion);
        order->freshDelivered = true;
    });
    // Locked only after fetchCountries has returned. If the SDK answers inside that call on this
    // thread, the callback has already released the mutex and the flag makes this delivery stop.
    std::lock_guard lock(order->mutex);
    if (order->freshDelivered) return;
    deliver(keepOffering(std::move(cachedCountries), protocolName), completion);
}

void KelvoDataFetcher::deliver(std::vector<kelvosdk::KelvoCountry> filtered,
                               const std::function<void(foundation::Expected<Servers>)>& completion) {
    // Loaded before the favorites are read, because loading also writes the table's flags into the
    // stored favorites and recents. A failed load gives an empty table, and the records then keep
    // the values Server starts with.
    auto localTable = loadLocalCountries().value_or(LocalTable{});
    Servers servers;
    {
        std::lock_guard lock(locationStoresMutex());
        auto favorites = preservedPreferences.favorites();
        auto recommended = appPreference.recommendedServer();
        servers = buildServers(filtered, favorites, localTable, recommended);
        // The stored records are made again on the writer's thread from the same inputs
        // (the recommended server changes none of them), so this thread copies nothing.
        preservedPreferences.setCountriesLater(
            [self = shared_from_this(),
             filtered = std::make_shared<const std::vector<kelvosdk::KelvoCountry>>(std::move(filtered)),
             favorites = std::move(favorites), localTable] {
                // Passing null for the recommended server also keeps this second build from saving
                // it and posting its notification again.
                return self->buildServers(*filtered, favorites, localTable, nullptr);
            });
    }
    eventTracker.track(AnalyticsEvent::LocationLoadTime, EventProperties{{"type", std::string("Country")}});
    // Runs after the stores lock is released, so a slow completion does not hold up other threads
    // that need the stored lists.
    if (completion) completion(servers);
}

// completion is called only on success. Without a manager, or when the SDK fails, nothing but a
// log line follows. The timer started here is for the event that deliver tracks.
void KelvoDataFetcher::fetchCountries(std::function<void(std::vector<kelvosdk::KelvoCountry>)> completion) {
    if (auto& mixpanel = eventTracker.mixpanel()) mixpanel->timeEvent(EventTracker::eventName(AnalyticsEvent::LocationLoadTime));
    if (!kelvoManager) {
        foundation::Log::trace("Data fetched from Kelvo -> Failed to fetch countries from kelvo");
        return;
    }
    kelvoManager->getCountriesWithSuccess(
        [completion = std::move(completion)](std::optional<std::vector<kelvosdk::KelvoCountry>> countries) {
            foundation::Log::trace("Data fetched from Kelvo -> Fetched countries successfully");
            // A success that brings no list is passed on as an empty list.
            if (completion) completion(countries.value_or(std::vector<kelvosdk::KelvoCountry>{}));
        },
        [](std::optional<foundation::Error>) {
            foundation::Log::trace("Data fetched from Kelvo -> Failed to fetch countries from kelvo");
        });
}

std::vector<kelvosdk::KelvoCountry> KelvoDataFetcher::filterCountries(
    const std::vector<kelvosdk::KelvoCountry>& countries, std::string_view protocolName) {
    std::vector<kelvosdk::KelvoCountry> kept;
    for (const auto& country : countries)
        if (offers(country, protocolName)) kept.push_back(country);
    return kept;
}

// A missing list stays missing and does not become an empty one, so the two cases remain distinct
// in the record.
std::optional<std::vector<DataCenter>> KelvoDataFetcher::makeDataCenters(
    const std::optional<std::vector<kelvosdk::KelvoDatacenters>>& list) {
    if (!list) return std::nullopt;
    std::vector<DataCenter> centres;
    centres.reserve(list->size());
    for (const auto& dc : *list) centres.push_back(DataCenter{dc.dataCenterId, dc.latency, dc.ip, dc.hostname});
    return centres;
}

// A country's id is its code and a city's id is its number as text, so "DE" with city 42 becomes a
// record "DE" holding a child "42". Favorites are matched on these ids. With a null recommended
// server the build changes no stored state, which deliver relies on for the second build.
KelvoDataFetcher::Servers KelvoDataFetcher::buildServers(const std::vector<kelvosdk::KelvoCountry>& countries,
                                                         const Servers& favorites, const LocalTable& localTable,
                                                         const ServerPointer& recommended) {
    auto isFavorite = [&](const std::string& id) {
        for (const auto& f : favorites)
            if (f && f->id == id) return true;
        return false;
    };
    Servers servers;
    servers.reserve(countries.size());
    for (const auto& country : countries) {
        // A record needs a code and a name; the SDK's entries without them are left out.
        if (!country.country || !country.name) continue;
        auto record = std::make_shared<Server>(*country.country, *country.name, ServerType::Country, *country.country);
        record->favorite = isFavorite(record->id);
        record->dataCenters = makeDataCenters(country.dataCenters);
        // A country that is not in the table keeps the values Server starts with. This must come
        // before the syncRecommendedServer call below, which copies p2p and quantumResistant from
        // the record.
        if (!localTable.empty())
            if (auto it = localTable.find(*country.country); it != localTable.end()) {
                record->p2p = it->second.p2p;
                record->priority = it->second.priority;
                record->quantumResistant = it->second.quantumResistant.value_or(false);
            }
        if (country.cities) {
            // A country whose cities are all left out still gets an empty list, while one without
            // a city list gets none.
            record->servers.emplace();
            record->servers->reserve(country.cities->size());
            for (const auto& city : *country.cities) {
                if (!city.name || !city.country) continue;
                auto cityRecord =
                    std::make_shared<Server>(std::to_string(city.cityId), *city.name, ServerType::City, *city.country);
                cityRecord->favorite = isFavorite(cityRecord->id);
                cityRecord->dataCenters = makeDataCenters(city.data_centers);
                syncRecommendedServer(*cityRecord, recommended);
                record->servers->push_back(std::move(cityRecord));
            }
        }
        syncRecommendedServer(*record, recommended);
        servers.push_back(std::move(record));
    }
    return servers;
}

// Acts only when the ids match. The recommended record is changed in place, so whoever shares the
// pointer sees the new values, and it is then saved and announced while the lock is still held.
void KelvoDataFetcher::syncRecommendedServer(const Server& server, const ServerPointer& recommended) {
    if (!recommended || recommended->id != server.id) return;
    std::lock_guard lock(locationStoresMutex());
    recommended->favorite = server.favorite;
    // A record not (or not successfully) measured must not erase a measured latency.
    if (server.latency != Server::LatencyNotMeasured && server.latency != 0) recommended->latency = server.latency;
    recommended->p2p = server.p2p;
    recommended->quantumResistant = server.quantumResistant;
    appPreference.setRecommendedServer(recommended);
    foundation::NotificationCenter::defaultCenter().post(std::string(KelvoRecommendedServerUpdated), recommended);
}

// All or nothing: one bad entry turns the whole table into an error with code 4001. For example,
// {"DE": {"is_p2p": true, "priority": 3}} gives DE with p2p true, priority 3 and quantumResistant
// unset.
foundation::Expected<KelvoDataFetcher::LocalTable> KelvoDataFetcher::decodeLocalTable(std::string_view json) {
    try {
        auto document = nlohmann::json::parse(json);
        if (!document.is_object()) throw nlohmann::json::type_error::create(302, "not an object", nullptr);
        LocalTable table;
        for (auto& [code, entry] : document.items()) {
            LocalJsonCountry country;
            // at throws when the key is missing or the entry is not an object, and the catch below
            // turns that into the returned error.
            auto& p2p = entry.at("is_p2p");
            auto& priority = entry.at("priority");
            // get alone would convert a priority of 3.5 to 3, so the JSON types are checked first
            // and such an entry is rejected.
            if (!p2p.is_boolean() || !priority.is_number_integer())
                throw nlohmann::json::type_error::create(302, "bad entry for " + code, nullptr);
            country.p2p = p2p.get<bool>();
            country.priority = priority.get<std::int64_t>();
            // Missing and null both leave the field unset, and its readers take unset as false.
            if (auto it = entry.find("is_quantum_resistant"); it != entry.end() && !it->is_null()) {
                if (!it->is_boolean()) throw nlohmann::json::type_error::create(302, "bad entry for " + code, nullptr);
                country.quantumResistant = it->get<bool>();
            }
            table.emplace(code, country);
        }
        return table;
    } catch (const std::exception& e) {
        return foundation::fail(foundation::Error("KorvexVPNErrorDomain", 4001, e.what()));
    }
}

// Besides returning the table, this writes its flags into the stored favorites and recents. That
// happens only after a complete decode, so a missing or malformed file leaves both lists as they
// were.
std::optional<KelvoDataFetcher::LocalTable> KelvoDataFetcher::loadLocalCountries() {
    auto path = foundation::Bundle::main().resourcePath("countries", "json");
    if (!path) return std::nullopt;
    std::ifstream in(*path);
    std::stringstream text;
    text << in.rdbuf();
    // A file that could not be opened leaves the stream in a failed state, which gives its own
    // error text and skips the parser.
    auto table = in ? decodeLocalTable(text.str())
                    : foundation::Expected<LocalTable>(foundation::fail(
                          foundation::Error("KorvexVPNErrorDomain", 4001, "countries.json cannot be read")));
    if (!table) {
        foundation::Log::trace("error " + table.error().localizedDescription());
        return std::nullopt;
    }
    applyLocalFlagsToFavorites(*table);
    applyLocalFlagsToRecents(*table);
    return std::move(*table);
}

namespace {

// An id that is not in the table has both flags cleared, so a country removed from the table does
// not keep old ones.
void applyFlags(Server& server, const KelvoDataFetcher::LocalTable& table) {
    auto it = table.find(server.id);
    server.p2p = it != table.end() && it->second.p2p;
    server.quantumResistant = it != table.end() && it->second.quantumResistant.value_or(false);
}

}  // namespace

// Walks a snapshot but reads the stored list again for each favorite, so every write starts from
// the list as last saved. A recent with the same id is replaced by the same record, and each
// favorite that is saved posts one update.
void KelvoDataFetcher::applyLocalFlagsToFavorites(const LocalTable& table) {
    std::lock_guard lock(locationStoresMutex());
    auto favorites = preservedPreferences.favorites();
    for (const auto& favorite : favorites) {
        if (!favorite) continue;
        applyFlags(*favorite, table);
        auto stored = preservedPreferences.favorites();
        auto it = std::find_if(stored.begin(), stored.end(), [&](auto& s) { return s && s->id == favorite->id; });
        if (it == stored.end()) continue;
        *it = favorite;
        preservedPreferences.setFavorites(stored);
        auto recents = preservedPreferences.recents();
        auto r = std::find_if(recents.begin(), recents.end(), [&](auto& s) { return s && s->id == favorite->id; });
        if (r != recents.end()) {
            *r = favorite;
            preservedPreferences.setRecents(recents);
        }
        postFavoritesUpdated(false, favorite, stored);
    }
}

// Recents are rewritten one at a time in the same way, but no notification is posted.
void KelvoDataFetcher::applyLocalFlagsToRecents(const LocalTable& table) {
    std::lock_guard lock(locationStoresMutex());
    auto recents = preservedPreferences.recents();
    for (const auto& recent : recents) {
        if (!recent) continue;
        applyFlags(*recent, table);
        auto stored = preservedPreferences.recents();
        auto it = std::find_if(stored.begin(), stored.end(), [&](auto& s) { return s && s->id == recent->id; });
        if (it == stored.end()) continue;
        *it = recent;
        preservedPreferences.setRecents(stored);
    }
}

// favoriteChange casts to exactly bool and ServerPointer, and std::any does not convert between
// types, so the keys and value types here must change together with that method.
void KelvoDataFetcher::postFavoritesUpdated(bool added, const ServerPointer& server, const Servers& list) {
    std::map<std::string, std::any> object{{"Added", added}, {"Object", server}, {"List", list}};
    foundation::NotificationCenter::defaultCenter().post(std::string(FavoritesUpdated), object);
}

// Reads back what postFavoritesUpdated posts, leaving "List" aside. The casts work on pointers, so
// a payload of another type gives null and not an exception; that, a missing key or a null server
// yields an empty result.
std::optional<KelvoDataFetcher::FavoriteChange> KelvoDataFetcher::favoriteChange(
    const foundation::Notification& notification) {
    const auto* object = std::any_cast<std::map<std::string, std::any>>(&notification.object);
    if (!object) return std::nullopt;
    const auto added = object->find("Added");
    const auto record = object->find("Object");
    if (added == object->end() || record == object->end()) return std::nullopt;
    const auto* flag = std::any_cast<bool>(&added->second);
    const auto* server = std::any_cast<ServerPointer>(&record->second);
    if (!flag || !server || !*server) return std::nullopt;
    return FavoriteChange{(*server)->id, *flag};
}

}  // namespace korvex
