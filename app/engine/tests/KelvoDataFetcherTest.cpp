/*
 * Checks how location lists are fetched and stored, and how favourites, recents and latencies stay
 * consistent across the several places that keep a copy of a server. A fetch delivers the caller's
 * cached list at once and the SDK's list later from another thread; both pass through the protocol
 * filter and receive flags from a local table and marks from the favourites. Changes to a
 * favourite or a latency are then carried into the stored recommended, recent and last-connected
 * records. Tests call settle() for SDK answers and flush the deferred store before reading the
 * saved servers.
 */
#include "engine/KelvoDataFetcher.h"

#include <future>
#include <thread>

#include "EngineFixture.h"
#include "foundation/Log.h"
#include "foundation/DeferredStore.h"
#include "foundation/UserDefaultsCoding.h"

namespace korvex {
namespace {

using test::record;
using test::sdkCountry;

// Keeps one fetcher per test and reaches the stored lists through the fetcher's own preference
// members.
class KelvoDataFetcherTest : public test::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        fetcher = std::make_shared<KelvoDataFetcher>(PreservedPreferences::makeStandard(),
                                                     AppPreferences::makeStandard(), manager_, ErrorSender{},
                                                     KorvexVPNService::makeEventTracker(), User::makeStandard());
        // The selected protocol acts as the filter for delivered countries. With UDP, a country
        // that offers just TCP or IKEV is left out, which the expected lists below rely on.
        fetcher->preservedPreferences.setSelectedProtocol(VPNProtocol(VPNProtocol::UDP));
    }

    // Keeps the order of the list, so comparing ids also checks sorting and which entry comes
    // first.
    std::vector<std::string> ids(const KelvoDataFetcher::Servers& servers) {
        std::vector<std::string> out;
        for (auto& s : servers) out.push_back(s->id);
        return out;
    }

    std::shared_ptr<KelvoDataFetcher> fetcher;
};

// Follows a single fetch through both deliveries and then through each place it writes to: the raw
// country list, the filtered servers, the recommended server and the favourites.
TEST_F(KelvoDataFetcherTest, FetchLocationsDeliversCachedThenFreshWithFlagsMarksAndRecommendedSync) {
    writeResource("countries.json", R"({"DE": {"is_p2p": true, "priority": 4},
                                        "FR": {"is_p2p": false, "priority": 2, "is_quantum_resistant": true}})");
    // One favourite is a city and the other a country, to show that marking a city does not mark
    // the country around it, nor the reverse.
    auto favouriteCity = record("101", "Paris", ServerType::City, "FR");
    auto favouriteCountry = record("DE", "Germany");
    fetcher->preservedPreferences.setFavorites({favouriteCity, favouriteCountry});
    auto recommended = record("DE", "Germany");
    recommended->latency = 30;  // measured earlier
    fetcher->appPreference.setRecommendedServer(recommended);

    control_->answerCountries(std::vector<kelvosdk::KelvoCountry>{
        sdkCountry("DE", "Germany", {"UDP", "TCP"}, {{201, "Berlin"}}),
        sdkCountry("FR", "France", {"UDP"}, {{101, "Paris"}, {102, "Lyon"}}),
        sdkCountry("ES", "Spain", {"TCP"}, {{301, "Madrid"}}),
    });
    std::vector<kelvosdk::KelvoCountry> cached{sdkCountry("FR", "France", {"UDP"}, {{101, "Paris"}}),
                                               sdkCountry("IT", "Italy", {"IKEV"}, {})};
    auto noCities = sdkCountry("NL", "Netherlands", {"UDP"}, {});
    // Tells a country without a city list from one with an empty list. The delivered record must
    // keep that difference, so its servers are absent.
    noCities.cities.reset();
    cached.push_back(noCities);

    // Holds the SDK's serial queue so that its answer cannot overtake the
    // cached delivery on a loaded machine.
    std::promise<void> release;
    auto released = release.get_future().share();
    manager_->getCountriesWithSuccess([released](auto) { released.wait(); }, {});

    std::mutex m;
    std::vector<KelvoDataFetcher::Servers> deliveries;
    std::vector<std::thread::id> threads;
    // A fatal assertion inside this callback leaves the callback alone, not the test; the delivery
    // count checked later is what stops the test if one was rejected.
    fetcher->fetchLocations(cached, [&](foundation::Expected<KelvoDataFetcher::Servers> servers) {
        ASSERT_TRUE(servers);
        std::lock_guard lock(m);
        deliveries.push_back(*servers);
        threads.push_back(std::this_thread::get_id());
    });
    std::vector<KelvoDataFetcher::Servers> beforeReturn;
    {
        std::lock_guard lock(m);
        // The copy is taken before the SDK's queue is released, so the fresh delivery cannot be
        // part of it.
        beforeReturn = deliveries;
    }
    release.set_value();
    ASSERT_EQ(beforeReturn.size(), 1u);  // the cached list, before fetchLocations returned
    EXPECT_EQ(ids(beforeReturn[0]), (std::vector<std::string>{"FR", "NL"}));
    EXPECT_FALSE(beforeReturn[0][1]->servers);
    settle();
    ASSERT_EQ(deliveries.size(), 2u);
    EXPECT_NE(threads[1], std::this_thread::get_id());
    auto& fresh = deliveries[1];
    // Three countries were answered and two arrive: Spain offers TCP alone and is filtered out.
    // The SDK's order is kept.
    ASSERT_EQ(ids(fresh), (std::vector<std::string>{"DE", "FR"}));
    EXPECT_TRUE(fresh[0]->p2p);
    EXPECT_FALSE(fresh[0]->quantumResistant);
    EXPECT_EQ(fresh[0]->priority, 4);
    EXPECT_TRUE(fresh[0]->favorite);
    // Flags from the local table belong to the country record. Berlin does not inherit p2p from
    // Germany.
    EXPECT_FALSE((*fresh[0]->servers)[0]->p2p);
    EXPECT_TRUE(fresh[1]->quantumResistant);
    EXPECT_FALSE(fresh[1]->favorite);
    EXPECT_TRUE((*fresh[1]->servers)[0]->favorite);   // city 101
    EXPECT_FALSE((*fresh[1]->servers)[1]->favorite);  // city 102
    EXPECT_EQ((*fresh[1]->servers)[0]->dataCenters->at(0).id, 1010);

    auto stored = decodedArray<kelvosdk::KelvoCountry>(*defaults_, "AppPreference.countries");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), 3u);  // unfiltered
    // The server list is written through a deferred store, so it must be flushed before the
    // defaults are read; the raw country list above needs no flush.
    DeferredStore::flush();
    auto storedServers = decodedArray<ServerPointer>(*defaults_, fetcher->preservedPreferences.key("countries"));
    ASSERT_TRUE(storedServers);
    EXPECT_EQ(ids(*storedServers), (std::vector<std::string>{"DE", "FR"}));
    // The stored records carry the delivered ones' flags, marks and cities.
    for (std::size_t i = 0; i < storedServers->size() && i < fresh.size(); ++i)
        EXPECT_EQ((*storedServers)[i]->toJson(), fresh[i]->toJson());

    // The stored recommended server had neither mark nor flag. It gains the mark from the
    // favourites and p2p from the table, because it matches Germany in the fresh list.
    auto syncedRecommended = fetcher->appPreference.recommendedServer();
    ASSERT_TRUE(syncedRecommended);
    EXPECT_TRUE(syncedRecommended->favorite);
    EXPECT_TRUE(syncedRecommended->p2p);
    EXPECT_EQ(syncedRecommended->latency, 30);  // an unmeasured record keeps the measured latency
    EXPECT_EQ(posted("KelvoRecommendedServerUpdated").size(), 1u);
    EXPECT_EQ(tracking_->tracked("app_location_load_time").size(), 2u);
    // Each delivery refreshes the flags of the two favourites.
    EXPECT_EQ(posted("FavoritesUpdated").size(), 4u);
    auto firstUpdate = std::any_cast<std::map<std::string, std::any>>(posted("FavoritesUpdated")[0].object);
    EXPECT_TRUE(firstUpdate.contains("List"));
    auto favourites = fetcher->preservedPreferences.favorites();
    // Index 1 is Germany, whose table entry sets p2p. Index 0 is Paris, which stays without it.
    EXPECT_TRUE(favourites[1]->p2p);
    EXPECT_FALSE(favourites[0]->p2p);
}

// A failed fetch must not wipe what an earlier one saved. The caller gets no error either, just
// the first delivery.
TEST_F(KelvoDataFetcherTest, FailingSdkLeavesOnlyTheCachedDeliveryAndTheOldCache) {
    setEncodedArray(*defaults_, std::optional(std::vector<kelvosdk::KelvoCountry>{sdkCountry("FR", "France", {}, {})}),
                    "AppPreference.countries");
    control_->failCountries(foundation::Error("KelvoSDK", 1, "offline"));
    int deliveries = 0;
    // An empty cached list is still delivered, as a successful empty result, so a caller sees one
    // call even with nothing to show.
    fetcher->fetchLocations({}, [&](auto servers) {
        ++deliveries;
        EXPECT_TRUE(servers && servers->empty());
    });
    settle();
    EXPECT_EQ(deliveries, 1);
    // Load time is tracked per delivery, so the failed SDK answer adds no second event.
    EXPECT_EQ(tracking_->tracked("app_location_load_time").size(), 1u);
    EXPECT_EQ(decodedArray<kelvosdk::KelvoCountry>(*defaults_, "AppPreference.countries")->size(), 1u);
}

// The order matters because the last delivery is what a caller ends up showing. The SDK's queue is
// not held here, and the rounds are repeated to give a wrong order the chance to appear.
TEST_F(KelvoDataFetcherTest, TheLastDeliveryIsAlwaysTheFreshList) {
    control_->answerCountries(std::vector<kelvosdk::KelvoCountry>{sdkCountry("DE", "Germany", {"UDP"}, {})});
    std::vector<kelvosdk::KelvoCountry> cached{sdkCountry("FR", "France", {"UDP"}, {})};
    for (int round = 0; round < 40; ++round) {
        std::mutex m;
        std::vector<std::string> order;
        fetcher->fetchLocations(cached, [&](auto servers) {
            std::lock_guard lock(m);
            order.push_back(servers->empty() ? "" : (*servers)[0]->id);
        });
        // The callback refers to this round's mutex and vector, so outstanding work has to finish
        // before they go out of scope.
        settle();
        ASSERT_FALSE(order.empty());
        EXPECT_EQ(order.back(), "DE");
        DeferredStore::flush();
        auto stored = decodedArray<ServerPointer>(*defaults_, fetcher->preservedPreferences.key("countries"));
        // The saved list has to agree with the last delivery: a late write of the cached list
        // would leave FR here.
        EXPECT_EQ((*stored)[0]->id, "DE");
    }
}

// An entry without is_p2p makes the whole table unreadable, and existing flags then stay as they
// are. An empty table is readable: Germany is simply not in it, so its p2p flag is cleared.
TEST_F(KelvoDataFetcherTest, UnreadableLocalTableAppliesNoFlags) {
    auto favourite = record("DE", "Germany");
    favourite->p2p = true;
    fetcher->preservedPreferences.setFavorites({favourite});
    writeResource("countries.json", R"({"DE": {"priority": 1}})");
    foundation::LogCapture capture;
    EXPECT_FALSE(fetcher->loadLocalCountries());
    EXPECT_TRUE(fetcher->preservedPreferences.favorites()[0]->p2p);
    writeResource("countries.json", "{}");
    ASSERT_TRUE(fetcher->loadLocalCountries());
    EXPECT_FALSE(fetcher->preservedPreferences.favorites()[0]->p2p);
}

// The added server goes to the front, repeated ids are dropped and the list is cut to three. From
// A, B, C, adding D pushes C out, while adding B only moves it forward. Duplicates already stored
// go too: A, B, A plus C gives C, A, B.
TEST_F(KelvoDataFetcherTest, RecentsKeepThreeNewestOnce) {
    struct Case {
        std::vector<std::string> before;
        std::string added;
        std::vector<std::string> after;
    };
    std::vector<Case> cases{
        {{"A", "B", "C"}, "D", {"D", "A", "B"}}, {{"A", "B", "C"}, "B", {"B", "A", "C"}},
        {{"A"}, "A", {"A"}},                     {{}, "A", {"A"}},
        {{"A", "B", "A"}, "A", {"A", "B"}},      {{"A", "B", "A"}, "C", {"C", "A", "B"}},
    };
    for (auto& c : cases) {
        KelvoDataFetcher::Servers before;
        for (auto& id : c.before) before.push_back(record(id, id));
        fetcher->preservedPreferences.setRecents(before);
        fetcher->addToRecents(record(c.added, c.added));
        EXPECT_EQ(ids(fetcher->preservedPreferences.recents()), c.after);
    }
}

// Separate records are created for each place, so a mark that shows up everywhere was really
// written to each copy and not seen through a shared pointer.
TEST_F(KelvoDataFetcherTest, FavouritesAddedAndRemovedKeepEveryCopyInStep) {
    auto paris = record("42", "Paris", ServerType::City, "FR");
    fetcher->appPreference.setRecommendedServer(record("42", "Paris", ServerType::City, "FR"));
    fetcher->appPreference.setServerToAddInRecent(record("42", "Paris", ServerType::City, "FR"));
    fetcher->preservedPreferences.setRecents({record("DE", "Germany"), record("42", "Paris", ServerType::City, "FR")});
    LastConnection last;
    last.server = record("42", "Paris", ServerType::City, "FR");
    fetcher->appPreference.setLastConnection(last);

    fetcher->addFavorite(paris, KelvoDataFetcher::FavoriteVia::Connected);
    // Adding the same server again leaves one entry in the list, but it still posts a notification
    // and tracks an event, hence the counts of two below.
    fetcher->addFavorite(paris, KelvoDataFetcher::FavoriteVia::Connected);
    EXPECT_EQ(ids(fetcher->preservedPreferences.favorites()), std::vector<std::string>{"42"});
    EXPECT_TRUE(fetcher->appPreference.recommendedServer()->favorite);
    EXPECT_TRUE(fetcher->appPreference.serverToAddInRecent()->favorite);
    EXPECT_TRUE(fetcher->preservedPreferences.recents()[1]->favorite);
    EXPECT_TRUE(fetcher->appPreference.lastConnection()->server->favorite);
    auto added = posted("FavoritesUpdated");
    ASSERT_EQ(added.size(), 2u);
    auto object = std::any_cast<std::map<std::string, std::any>>(added[0].object);
    EXPECT_TRUE(std::any_cast<bool>(object["Added"]));
    // Listeners receive the caller's own record, together with the list as it stood after the
    // change.
    EXPECT_EQ(std::any_cast<ServerPointer>(object["Object"]), paris);
    EXPECT_EQ(std::any_cast<KelvoDataFetcher::Servers>(object["List"]).size(), 1u);
    auto events = tracking_->tracked("app_mark_favorite");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].properties, (foundation::Dictionary{{"name", "Paris"}, {"type", "City"}, {"via", "Connected"}}));

    // Clears the notifications from the two additions, so that index 0 below is the one sent by
    // the removal.
    clearPosted();
    fetcher->removeFavorite(paris);
    EXPECT_TRUE(fetcher->preservedPreferences.favorites().empty());
    // Removal also resets the mark on the record passed in, which the caller may still be
    // displaying.
    EXPECT_FALSE(paris->favorite);
    EXPECT_FALSE(fetcher->appPreference.recommendedServer()->favorite);
    EXPECT_FALSE(fetcher->appPreference.serverToAddInRecent()->favorite);
    EXPECT_FALSE(fetcher->preservedPreferences.recents()[1]->favorite);
    EXPECT_FALSE(fetcher->appPreference.lastConnection()->server->favorite);
    ASSERT_EQ(posted("KelvoRecommendedServerUpdated").size(), 1u);
    auto removed = std::any_cast<std::map<std::string, std::any>>(posted("FavoritesUpdated")[0].object);
    EXPECT_FALSE(std::any_cast<bool>(removed["Added"]));
    // The count is unchanged from before: removing a favourite tracks no event.
    EXPECT_EQ(tracking_->tracked("app_mark_favorite").size(), 2u);
}

// Each change reads the stored list, alters it and writes it back, so two threads could overwrite
// each other's work. Ids are t * 100 + i with i below 15, which keeps them distinct between
// threads.
TEST_F(KelvoDataFetcherTest, ConcurrentChangesLoseNoUpdate) {
    constexpr int threads = 6, each = 15;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < each; ++i) {
                auto id = std::to_string(t * 100 + i);
                fetcher->addFavorite(record(id, id, ServerType::City, "FR"), KelvoDataFetcher::FavoriteVia::Location);
                // The record is built anew, so removal has to match by value and not by pointer.
                // It happens for i = 0, 3, 6, 9 and 12, that is 5 of 15, which leaves 10 per
                // thread and 60 in total.
                if (i % 3 == 0) fetcher->removeFavorite(record(id, id, ServerType::City, "FR"));
            }
        });
    for (auto& w : workers) w.join();
    EXPECT_EQ(fetcher->preservedPreferences.favorites().size(), static_cast<std::size_t>(threads * (each - 5)));
}

TEST_F(KelvoDataFetcherTest, LatencyUpdatesKeepCopiesAndSkipBadIds) {
    auto a = record("1", "Lyon", ServerType::City, "FR");
    auto b = record("2", "Paris", ServerType::City, "FR");
    auto bogus = record("FR", "France");
    auto signedId = record("+12", "Nice", ServerType::City, "FR");
    // Server ids are text and city ids are numbers. "FR" cannot be converted and is dropped
    // without an error, while "+12" is accepted and becomes 12.
    auto cities = KelvoDataFetcher::makeKelvoCities({a, bogus, signedId});
    ASSERT_EQ(cities.size(), 2u);
    EXPECT_EQ(cities[1].cityId, 12);

    auto favourite = record("2", "Paris", ServerType::City, "FR");
    fetcher->preservedPreferences.setFavorites({favourite});
    auto recommended = record("2", "Paris", ServerType::City, "FR");
    // An older measurement of 70, which the new value of 40 must replace in the stored recommended
    // server.
    recommended->latency = 70;
    LastConnection last;
    last.server = record("2", "Paris", ServerType::City, "FR");
    fetcher->appPreference.setLastConnection(last);

    kelvosdk::KelvoCity measured{2, "Paris", "FR", std::nullopt, 40};
    kelvosdk::KelvoCity unknown{3, "Nice", "FR", std::nullopt, 15};
    KelvoDataFetcher::Servers result;
    // The result holds just the records that a measurement was found for. City 3 matches neither
    // record and Lyon was not measured, so Paris is the one entry, and it is the caller's own
    // object updated in place.
    fetcher->updateCityLatencies({measured, unknown}, {a, b}, recommended, [&](auto r) { result = r; });
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0], b);
    EXPECT_EQ(b->latency, 40);
    // The mark comes from the stored favourites, since b itself was created without one.
    EXPECT_TRUE(b->favorite);
    EXPECT_EQ(a->latency, Server::LatencyNotMeasured);
    EXPECT_EQ(fetcher->preservedPreferences.favorites()[0]->latency, 40);
    EXPECT_EQ(fetcher->appPreference.recommendedServer()->latency, 40);
    EXPECT_EQ(fetcher->appPreference.lastConnection()->server->latency, 40);

    // A failed measurement of a never-measured record leaves the stored latency alone.
    kelvosdk::KelvoCity failed{1, "Lyon", "FR",
                               std::vector<kelvosdk::KelvoDatacenters>{{7, "127.0.0.1", 0, {}}, {9, "127.0.0.1", 55, {}}}, 0};
    auto storedRecommended = record("1", "Lyon", ServerType::City, "FR");
    storedRecommended->latency = 25;
    fetcher->appPreference.setRecommendedServer(storedRecommended);
    fetcher->updateCityLatencies({failed}, {a}, storedRecommended, [&](auto r) { result = r; });
    EXPECT_EQ(fetcher->appPreference.recommendedServer()->latency, 25);
    // The data centres are still taken over from the failed measurement, even though the latency
    // is not.
    EXPECT_EQ(a->dataCenters->size(), 2u);
    auto failures = tracking_->tracked("app_fail_ping");
    ASSERT_EQ(failures.size(), 1u);
    // Lists the data centres with latency 0, as text: 7 is reported and 9 is not.
    EXPECT_EQ(failures[0].properties["data_centers"], foundation::Value(foundation::Array{"7"}));
    EXPECT_EQ(failures[0].properties["connection_state"], foundation::Value("Disconnected"));
}

}  // namespace
}  // namespace korvex
