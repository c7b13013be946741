/*
 * Drives CountriesModel through loading, searching, sorting, notifications and connecting, with
 * the fixture's SDK control deciding which answers succeed. The tests first put a country list
 * into the stored preferences, or make an SDK call fail, then build a model and call load(). What
 * is read straight after load() is the state before the main queue has run. settle() then lets the
 * queued answers through, and the final rows, latencies and posted notifications are checked.
 * Records are often held across loads, because whether a row is the same object or a new one tells
 * if a delivery took place.
 */
#include "LocationsFixture.h"

#include "api/AppManager.h"
#include "appkit/Strings.h"
#include "foundation/AppPreferences.h"
#include "foundation/DispatchQueue.h"
#include "foundation/PreservedPreferences.h"
#include "foundation/User.h"

#include <gtest/gtest.h>

#include <thread>

namespace korvex::test {
namespace {

// The inventory is set in the constructor, so it is in place before a test body makes its model. A
// test that needs other locations replaces it with useInventory before loading.
class CountriesModelTest : public LocationsFixture {
protected:
    CountriesModelTest() { useStandardInventory(); }
};

// Stands in for the screen behind both delegate roles. It only records: reloaded row ids in order,
// duplicates included, and running totals for the other two calls. A test that goes through
// several steps must therefore expect totals that add up.
class RecordingScreen final : public ContentUpdateDelegate, public CountriesModelDelegate {
public:
    void reloadRow(const std::string& id) override { rows.push_back(id); }
    void reloadAll() override { ++all; }
    void showExtensionNotice() override { ++notices; }
    std::vector<std::string> rows;
    int all = 0;
    int notices = 0;
};

TEST_F(CountriesModelTest, PingOffListsEachCountryFollowedByItsCities) {
    // A cached list makes the first delivery at once, inside load.
    sdkControl_->failCountries(foundation::Error("KelvoSDK", 5000, "offline"));
    AppPreferences::makeStandard().setCountries(std::optional(standardCountries()));
    auto model = makeModel(false);
    model->load();
    EXPECT_FALSE(model->fetching()) << "the cached delivery ends a load without ping";
    ASSERT_TRUE(model->contentWithCities());
    const auto& all = *model->contentWithCities();
    ASSERT_FALSE(all.empty());
    std::size_t i = 0;
    // Walks the flat list one block at a time. A country at index 0 with two cities fills indexes
    // 0 to 2, so i moves on by 3 to the next country. A country whose servers is null counts as
    // having no cities and moves i by 1.
    while (i < all.size()) {
        ASSERT_EQ(all[i]->type, ServerType::Country) << i;
        const auto cities = all[i]->servers ? all[i]->servers->size() : 0;
        // The comparison is between pointers: the flat list has to hold the very city records that
        // hang under the country, not equal copies.
        for (std::size_t c = 1; c <= cities; ++c) EXPECT_EQ(all[i + c], (*all[i]->servers)[c - 1]);
        i += cities + 1;
    }
    EXPECT_EQ(model->content()->size(), model->countriesContent()->size());
}

TEST_F(CountriesModelTest, AllLocationsSearchKeepsItsCitiesWhateverOrderTheLoadAndTheTypingComeIn) {
    useInventory(labCountries());
    struct Case {
        const char* name;
        bool ping;
        bool cached;
        int turnsBeforeTyping;  // turns of the load before the text comes; -1: after the whole load
    };
    const Case cases[] = {
        {"typed before the fresh list, over the cached one", false, true, 0},
        {"typed during the first load, nothing cached", false, false, 0},
        {"typed after the load", false, true, -1},
        {"ping on, typed before the fresh list", true, true, 0},
        {"ping on, typed between the countries' and the cities' latencies", true, true, 1},
        {"ping on, typed after the measurements", true, true, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case sets or clears the stored list itself, so none inherits what the case before
        // it left there.
        AppPreferences::makeStandard().setCountries(c.cached ? std::optional(labCountries()) : std::nullopt);
        auto model = makeModel(c.ping);
        // As the cities tab does: every location, then the load.
        model->searchAllLocations();
        model->load();
        if (c.turnsBeforeTyping < 0) settle();
        // One turn lets the SDK finish its answers and then runs what they put on the main queue.
        // In the case with one turn and ping on, this stops after the countries' latencies and
        // before the cities' ones.
        for (int turn = 0; turn < c.turnsBeforeTyping; ++turn) {
            kelvosdk::KelvoControl::drain();
            runUntilIdle();
        }
        EXPECT_EQ(model->takeSearchText("lab"), "lab");
        EXPECT_TRUE(model->searching());
        // The search is applied to whatever rows exist now. Lists and latencies that arrive in
        // settle() afterwards must go through the same search again, or the matches would be
        // replaced by the full list or lose the city.
        model->searchAllLocations();
        settle();
        ASSERT_FALSE(model->fetching());
        ASSERT_TRUE(model->content());
        EXPECT_EQ(ids(*model->content()), (std::vector<std::string>{"LB", "5001"})) << "the country and its city";
        // The countries list searches the countries alone, whenever its text comes.
        model->searchCountries();
        EXPECT_EQ(ids(*model->content()), (std::vector<std::string>{"LB"}));
    }
}

// Loads a fresh model for each row, settles so that the measurements are in, and only then applies
// the mode. Pure rank order is 22, 12, 11, 4, 1, which gives NO, DE, FR, BR, US. With ping, FR and
// DE move to the front and the three unmeasured countries keep their rank order behind them: 22,
// 4, 1.
TEST_F(CountriesModelTest, SortOrdersWithPingOnAndOff) {
    struct Row {
        const char* name;
        bool ping;
        // An empty mode means applySortMode is not called at all, so the row checks the order a
        // model has by default.
        std::optional<CountriesModel::SortMode> mode;
        std::vector<std::string> order;
    };
    // Priorities from the bundled table: NO 22, DE 12, FR 11, BR 4, US 1. FR answers on a real
    // listener, DE in 40 ms; the others' probes fail and sort last.
    const std::vector<Row> rows{
        {"default with ping", true, std::nullopt, {"FR", "DE", "NO", "BR", "US"}},
        {"default without ping", false, std::nullopt, {"NO", "DE", "FR", "BR", "US"}},
        {"alphabetical", true, CountriesModel::SortMode::Alphabetical, {"BR", "FR", "DE", "NO", "US"}},
        {"popularity", true, CountriesModel::SortMode::Popularity, {"NO", "DE", "FR", "BR", "US"}},
        {"ping with ping on", true, CountriesModel::SortMode::Ping, {"FR", "DE", "NO", "BR", "US"}},
        {"ping falls back to rank with ping off", false, CountriesModel::SortMode::Ping, {"NO", "DE", "FR", "BR", "US"}},
    };
    // The alphabetical row sorts by country name, not by id, which is why FR (France) comes before
    // DE (Germany) there.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto model = makeModel(row.ping);
        model->load();
        settle();
        ASSERT_FALSE(model->fetching());
        if (row.mode) model->applySortMode(*row.mode);
        EXPECT_EQ(ids(model->arrangedContent()), row.order);
        if (row.ping) {
            // The time for FR comes from a real connection and varies from run to run, so only its
            // presence can be checked. DE has a set answer and is compared exactly.
            EXPECT_NE(find(model->content(), "FR")->latency, Server::LatencyNotMeasured);
            EXPECT_EQ(find(model->content(), "DE")->latency, 40);
            EXPECT_EQ(find(model->content(), "US")->latency, Server::LatencyNotMeasured) << "a failed probe is no latency";
        }
    }
    // These flags reflect the last row alone, where ping order was asked for with ping off and
    // rank order took its place. Moving the rows around changes what the three checks mean.
    auto& flags = AppManager::shared();
    EXPECT_TRUE(flags.isPopularitySortingEnabled);
    EXPECT_FALSE(flags.isAlphabaticalSortingEnabled);
    EXPECT_FALSE(flags.isPingSortingEnabled);
}

TEST_F(CountriesModelTest, LatenciesFromTheSdkThreadChangeThePropertiesOnTheMainThread) {
    auto model = makeModel(true);
    std::vector<bool> onMain;
    // The connections below have no context object, so Qt calls this on the thread that emits the
    // signal. That is what makes the recorded value tell where the property really changed.
    const auto note = [&] { onMain.push_back(foundation::DispatchQueue::isMainThread()); };
    QObject::connect(model.get(), &CountriesModel::contentChanged, note);
    QObject::connect(model.get(), &CountriesModel::fetchingChanged, note);
    QObject::connect(model.get(), &CountriesModel::contentWithCitiesChanged, note);
    model->load();
    EXPECT_FALSE(model->content()) << "with ping, the rows wait for the country latencies";
    // The SDK's answers land on the main queue, which has not run yet.
    kelvosdk::KelvoControl::drain();
    // The SDK has answered by now, yet nothing may show it: the load still runs and no
    // notification is out until the main queue has its turn.
    EXPECT_TRUE(model->fetching());
    EXPECT_EQ(postedCount("PingedAtChangedNotification"), 0u);
    settle();
    EXPECT_FALSE(model->fetching());
    // Without this the loop below would pass on an empty list, and a model that emitted nothing
    // would look correct.
    ASSERT_FALSE(onMain.empty());
    for (bool main : onMain) EXPECT_TRUE(main);
    EXPECT_TRUE(PreservedPreferences::makeStandard().pingedAt());
    EXPECT_GE(postedCount("PingedAtChangedNotification"), 1u);
    // Countries first, then every measured city.
    ASSERT_TRUE(model->contentWithCities());
    EXPECT_EQ((*model->contentWithCities())[0]->type, ServerType::Country);
    EXPECT_EQ(model->contentWithCities()->back()->type, ServerType::City);
    EXPECT_NE(find(model->contentWithCities(), "2001")->latency, Server::LatencyNotMeasured) << "Paris, on loopback";
    EXPECT_EQ(find(model->contentWithCities(), "2002")->latency, Server::LatencyNotMeasured) << "Lyon, refused";
}

// The stored list arrives inside the first load, while the latencies keep that load running. This
// leaves rows to compare and a load still in progress at the moment of the second call.
TEST_F(CountriesModelTest, ASecondLoadWhileOneRunsChangesNothing) {
    AppPreferences::makeStandard().setCountries(std::optional(standardCountries()));
    sdkControl_->failCountries(foundation::Error("KelvoSDK", 5000, "offline"));
    auto model = makeModel(true);
    model->load();
    ASSERT_TRUE(model->fetching());
    // Keeps the first delivery for comparison by record identity. A repeated delivery of the same
    // countries would have equal ids but different objects.
    const auto first = model->countriesContent();
    ASSERT_TRUE(first && !first->empty());
    model->load();
    EXPECT_EQ(model->countriesContent(), first) << "a second delivery would have made new records";
    settle();
    EXPECT_FALSE(model->fetching());
}

TEST_F(CountriesModelTest, AnOlderGenerationsMeasurementNeverOverwritesANewerOne) {
    AppPreferences::makeStandard().setCountries(std::optional(standardCountries()));
    sdkControl_->failCountries(foundation::Error("KelvoSDK", 5000, "offline"));
    auto model = makeModel(true);
    // The observers have to be registered before the account notification is posted, otherwise the
    // model would not hear of it and the first load would go on.
    model->registerObservers();
    model->load();
    const auto older = model->countriesContent();
    ASSERT_TRUE(older && !older->empty());
    // The account changes mid-measurement and a new load delivers new records.
    center_->post("VPNAccountDidChangeNotification");
    // Posted on the main thread, the notification takes effect before post() returns. The running
    // load must have ended here, since a load() during another one changes nothing and no newer
    // records would arrive.
    ASSERT_FALSE(model->fetching());
    model->load();
    const auto newer = model->countriesContent();
    ASSERT_NE(find(older, "DE"), find(newer, "DE"));
    // The answers for both loads come in during this call. Holding on to the older list keeps its
    // records alive, so a late write to them would show up in the check below.
    settle();
    EXPECT_FALSE(model->fetching());
    EXPECT_EQ(find(older, "DE")->latency, Server::LatencyNotMeasured) << "the older answer was dropped";
    EXPECT_EQ(find(model->countriesContent(), "DE")->latency, 40);
    EXPECT_EQ(find(model->countriesContent(), "DE"), find(newer, "DE"));
    EXPECT_EQ(postedCount("PingedAtChangedNotification"), 1u) << "only the newer generation finished";
}

// The first load, without ping, puts rows on show. The second one measures and gets an error
// instead of latencies, and must end without touching those rows.
TEST_F(CountriesModelTest, AnAnswerWithoutAListEndsTheRequestAndKeepsTheRows) {
    AppPreferences::makeStandard().setCountries(std::optional(standardCountries()));
    sdkControl_->failCountries(foundation::Error("KelvoSDK", 5000, "offline"));
    auto model = makeModel(false);
    model->load();
    const auto shown = model->content();
    ASSERT_TRUE(shown && !shown->empty());
    // The setting goes into the stored preferences with no notification, and the next load() still
    // measures, as the running fetch below shows.
    PreservedPreferences::makeStandard().setEnablePing(true);
    sdkControl_->failLatencies(foundation::Error("KelvoSDK", 5500, "no latencies"));
    model->load();
    ASSERT_TRUE(model->fetching());
    settle();
    EXPECT_FALSE(model->fetching());
    EXPECT_EQ(model->content(), shown);
    // No time is stored although the notification is posted: it tells that a measurement ended,
    // not that it succeeded.
    EXPECT_FALSE(PreservedPreferences::makeStandard().pingedAt());
    EXPECT_EQ(postedCount("PingedAtChangedNotification"), 1u) << "the header's spinner stops";
}

// The steps share one model and one screen, so their order matters. The count of full reloads goes
// to 1 with the preferences, to 2 when the network is reachable again and to 3 with the account
// change. The two ping notifications in the loop add none.
TEST_F(CountriesModelTest, TheSevenObserversRunTheirEffectsOnTheMainThread) {
    auto model = makeModel(false);
    auto screen = std::make_shared<RecordingScreen>();
    model->delegate = screen;
    model->registerObservers();
    model->load();
    settle();
    ASSERT_TRUE(model->content());
    // Both records are taken once and read after later notifications, which checks that favourite
    // changes reach the existing rows instead of copies.
    const auto fr = find(model->content(), "FR");
    const auto paris = find(model->contentWithCities(), "2001");
    // Posted from another thread, as the SDK and the inventory do.
    const auto postFromThread = [&](std::string name, std::any object) {
        // join() comes before the queue runs, so the post is complete and its work for the main
        // thread is already waiting. It also makes capturing name and object by reference valid.
        std::thread([&] { center_->post(name, object); }).join();
        runUntilIdle();
    };
    const auto favorite = [](bool added, ServerPointer server) {
        return std::map<std::string, std::any>{{"Added", added}, {"Object", server}};
    };

    // The posted server is a new object with the id FR. The row can only be found by id, and the
    // flag must land on the model's own record.
    postFromThread("FavoritesUpdated", favorite(true, std::make_shared<Server>("FR", "France", ServerType::Country, "FR")));
    EXPECT_TRUE(fr->favorite);
    EXPECT_EQ(screen->rows, std::vector<std::string>{"FR"});
    postFromThread("FavoritesUpdated", favorite(true, std::make_shared<Server>("ZZ", "Nowhere", ServerType::Country, "ZZ")));
    EXPECT_EQ(screen->rows.size(), 1u) << "a location not in the list reloads nothing";

    // The flag on the city is set by hand, and no favourites were stored in this test. The refresh
    // has to bring the country and the city back to false.
    paris->favorite = true;
    postFromThread("PreferencesRefreshed", {});
    EXPECT_FALSE(fr->favorite);
    EXPECT_FALSE(paris->favorite);
    EXPECT_EQ(screen->all, 1);

    // Entry 0 is switched on first so that the observer's reset to FilterStructure::p2p() can be
    // seen.
    model->filterValue[0].status = true;
    postFromThread("UserPreferences.LoggedInChanged", {});
    EXPECT_EQ(model->filterValue.at(0), FilterStructure::p2p());

    postFromThread("NetworkReachabilityChangedNotification", foundation::Dictionary{{"reachable", false}});
    EXPECT_EQ(screen->all, 1);
    postFromThread("NetworkReachabilityChangedNotification", foundation::Dictionary{{"reachable", true}});
    EXPECT_EQ(screen->all, 2);

    for (const char* name : {"EnablePingChangedNotification", "RefreshPingValues"}) {
        SCOPED_TRACE(name);
        // The stored setting is changed before the notification goes out, as the load it starts
        // depends on that setting.
        PreservedPreferences::makeStandard().setEnablePing(true);
        const auto before = model->countriesContent();
        const auto pinged = postedCount("PingedAtChangedNotification");
        postFromThread(name, true);
        EXPECT_TRUE(model->enablePing());
        EXPECT_EQ(model->sortDescriptors(), model->pingSortDescriptor);
        settle();
        EXPECT_NE(model->countriesContent(), before) << "a new load delivered new records";
        EXPECT_GT(postedCount("PingedAtChangedNotification"), pinged) << "and measured them";
        // Ping goes off again at the end of the pass, so the second name also starts from a model
        // in rank order.
        PreservedPreferences::makeStandard().setEnablePing(false);
        postFromThread(name, false);
        EXPECT_EQ(model->sortDescriptors(), model->rankSortDescriptor);
        settle();
    }

    model->filterValue[0].status = true;
    PreservedPreferences::makeStandard().setEnablePing(true);
    model->load();
    // The load has to be still running here, otherwise the check after the account change would
    // pass without anything having been stopped.
    ASSERT_TRUE(model->fetching());
    postFromThread("VPNAccountDidChangeNotification", {});
    EXPECT_FALSE(model->fetching());
    EXPECT_EQ(model->filterValue.at(0), FilterStructure::p2p());
    EXPECT_EQ(screen->all, 3);
}

TEST_F(CountriesModelTest, RefusedConnectsShowTheirSheets) {
    struct Row {
        std::int64_t code;
        const char* titleKey;  // nullptr: no sheet here
    };
    const std::vector<Row> rows{
        {998, "alert.title.error"},
        {701, "user.expire.popup.title"},
        {533, "user.disable.popup.title"},
        {999, "alert.password.changed.title"},
        {-1001, "coc.alert.title"},
        {-1002, "coc.same.location.alert.title"},
        {-1000, "alert.title.error"},
        {1111, "alert.title.error"},
        {5043, nullptr},
        {5104, nullptr},
        {5129, nullptr},
    };
    const auto server = std::make_shared<Server>("FR", "France", ServerType::Country, "FR");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        CountriesModel::showConnectError(foundation::Error("KorvexVPNErrorDomain", row.code, "refused"), server, true);
        runUntilIdle();
        EXPECT_EQ(sheetTitle(), row.titleKey ? appkit::Strings::localized(row.titleKey) : QString());
        // A sheet left open would be read by the next row. After 1111, for example, code 5043
        // expects an empty title and would find the old one.
        closeSheets();
    }
    // With no error there is nothing to report, so no sheet may open.
    CountriesModel::showConnectError(std::nullopt, server, false);
    runUntilIdle();
    EXPECT_EQ(sheetTitle(), QString());
}

TEST_F(CountriesModelTest, ConnectGoesThroughTheEngineOrAsksForTheExtension) {
    auto model = makeModel(false);
    auto screen = std::make_shared<RecordingScreen>();
    model->countriesDelegate = screen;
    model->load();
    settle();
    const auto fr = find(model->content(), "FR");
    ASSERT_TRUE(fr);

    // Refuses one connect with code 533, which must travel back through the engine and end in the
    // same sheet that the table above gives for 533.
    sdkControl_->refuseNextConnect(foundation::Error("UserStatus", 533, "disabled"));
    model->connect(fr, false);
    settle();
    EXPECT_EQ(sheetTitle(), appkit::Strings::localized("user.disable.popup.title"));
    closeSheets();
    EXPECT_EQ(screen->notices, 0);

    // OpenVPN without its active system extension: the notice instead of a connect.
    PreservedPreferences::makeStandard().setSelectedProtocol(VPNProtocol::UDP);
    model->connect(fr, true);
    settle();
    // The notice and the sheet exclude each other: a refusal leaves notices at 0, and a missing
    // extension raises it to 1 with no sheet open.
    EXPECT_EQ(screen->notices, 1);
    EXPECT_EQ(sheetTitle(), QString());
}

}  // namespace
}  // namespace korvex::test
