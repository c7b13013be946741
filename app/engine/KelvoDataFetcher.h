#pragma once

// The location inventory: the SDK's countries as the app's location records,
// filtered by the selected protocol and flagged from "countries.json", with the
// favourites, recents, recommended server and latency bookkeeping. Handlers
// given to the SDK hold the inventory weakly.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/ErrorSender.h"
#include "foundation/AppPreferences.h"
#include "foundation/DataCenter.h"
#include "foundation/EventTracker.h"
#include "foundation/NotificationCenter.h"
#include "foundation/PreservedPreferences.h"
#include "foundation/Server.h"
#include "foundation/User.h"
#include "kelvosdk/KelvoManager.h"

namespace korvex {

class Kelvo;

class KelvoDataFetcherProtocol {
public:
    virtual ~KelvoDataFetcherProtocol() = default;
};

class KelvoDataFetcher final : public KelvoDataFetcherProtocol, public std::enable_shared_from_this<KelvoDataFetcher> {
public:
    using Server = korvex::Server;
    using ServerType = korvex::ServerType;
    using DataCenter = korvex::DataCenter;
    using Servers = std::vector<ServerPointer>;

    struct LocalJsonCountry {
        std::int64_t priority = 0;
        bool p2p = false;
        std::optional<bool> quantumResistant;
    };
    using LocalTable = std::map<std::string, LocalJsonCountry, std::less<>>;

    enum class FavoriteVia : std::int64_t { Location = 0, Recent = 1, Connecting = 2, Connected = 3, Disconnected = 4 };
    static std::string_view label(FavoriteVia via);
    static std::string_view favoriteLabel(ServerType type);

    // The stored country list, which the connect reads too.
    static constexpr std::string_view CountriesKey = "AppPreference.countries";
    static constexpr std::string_view FavoritesUpdated = "FavoritesUpdated";
    static constexpr std::string_view KelvoRecommendedServerUpdated = "KelvoRecommendedServerUpdated";

    KelvoDataFetcher(PreservedPreferences preservedPreferences, AppPreferences appPreference,
                     std::shared_ptr<kelvosdk::KelvoManager> kelvoManager, ErrorSender sentry,
                     EventTracker eventTracker, User user);
    // Over the SDK's shared manager and fresh standard stores; the SDK must be set up.
    static std::shared_ptr<KelvoDataFetcher> makeDefault();

    // Set at construction, never replaced.
    PreservedPreferences preservedPreferences;
    AppPreferences appPreference;
    std::shared_ptr<kelvosdk::KelvoManager> kelvoManager;
    ErrorSender sentry;
    EventTracker eventTracker;
    User user;

    // The completion runs with the cached list before this returns, then with
    // the SDK's list when that arrives; a fresh list is never followed by the
    // cached one.
    void fetchLocations(std::vector<kelvosdk::KelvoCountry> cachedCountries,
                        std::function<void(foundation::Expected<Servers>)> completion);
    void fetchCountries(std::function<void(std::vector<kelvosdk::KelvoCountry>)> completion);
    static std::vector<kelvosdk::KelvoCountry> filterCountries(const std::vector<kelvosdk::KelvoCountry>& countries,
                                                              std::string_view protocolName);
    Servers buildServers(const std::vector<kelvosdk::KelvoCountry>& countries, const Servers& favorites,
                         const LocalTable& localTable, const ServerPointer& recommended);
    static std::optional<std::vector<DataCenter>> makeDataCenters(
        const std::optional<std::vector<kelvosdk::KelvoDatacenters>>& list);
    void syncRecommendedServer(const Server& server, const ServerPointer& recommended);
    std::optional<LocalTable> loadLocalCountries();
    static foundation::Expected<LocalTable> decodeLocalTable(std::string_view json);
    void applyLocalFlagsToFavorites(const LocalTable& table);
    void applyLocalFlagsToRecents(const LocalTable& table);
    void postFavoritesUpdated(bool added, const ServerPointer& server, const Servers& list);
    // What a "FavoritesUpdated" notification says of its one record; nothing for another shape.
    struct FavoriteChange {
        std::string id;
        bool added = false;
    };
    static std::optional<FavoriteChange> favoriteChange(const foundation::Notification& notification);

    void addToRecents(const ServerPointer& server);
    void addFavorite(const ServerPointer& server, FavoriteVia via);
    void removeFavorite(const ServerPointer& server);
    void updateFavorite(const ServerPointer& server);
    void updateRecent(const ServerPointer& server);

    static std::vector<kelvosdk::KelvoCity> makeKelvoCities(const Servers& servers);
    static std::vector<kelvosdk::KelvoCountry> makeKelvoCountries(const Servers& servers);
    void updateCityLatencies(const std::vector<kelvosdk::KelvoCity>& answer, const Servers& servers,
                             const ServerPointer& recommended, const std::function<void(Servers)>& completion);
    void updateCountryLatencies(const std::vector<kelvosdk::KelvoCountry>& answer, const Servers& servers,
                                const ServerPointer& recommended, const std::function<void(Servers)>& completion);
    void reportFailedPing(const Server& server, const Kelvo& kelvo);

    // Connects to a Country record through the SDK's own country object from
    // the saved list (a new one when the list is empty); a country the list
    // lacks completes with an error.
    void connectRecommended(const ServerPointer& server, const std::shared_ptr<Kelvo>& kelvo,
                            LastConnection lastConnection, bool refuseIfActive,
                            std::function<void(std::optional<foundation::Error>)> completion);
    // Names the account's dedicated-IP record after its country in the saved
    // list and stores it through preference; a country the list lacks stores nothing.
    void storeDedicatedServer(const ServerPointer& server, PreservedPreferences& preference);

private:
    struct LatencyAnswer {
        std::optional<std::string> id;
        std::int64_t latency;
        std::optional<std::vector<kelvosdk::KelvoDatacenters>> dataCenters;
    };
    void deliver(std::vector<kelvosdk::KelvoCountry> filtered,
                 const std::function<void(foundation::Expected<Servers>)>& completion);
    void updateLatencies(const std::vector<LatencyAnswer>& answer, const Servers& servers,
                         const ServerPointer& recommended, std::string_view type, Servers& result);
    void updateRecentLocked(const ServerPointer& server);
    void setRecommendedLatency(const ServerPointer& recommended, std::int64_t latency);
};

// Every read-change-store of the favourites, recents, recommended server and
// the copies they keep in step runs under this one lock, whichever thread it
// comes from. Recursive: stores post notifications whose observers may change
// the lists again on the same thread.
std::recursive_mutex& locationStoresMutex();

}  // namespace korvex
