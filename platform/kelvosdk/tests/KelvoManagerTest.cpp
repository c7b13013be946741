/*
 * Drives the shared manager through connects, cancels, drops and queries, with simulated dials or
 * a dialer set by the test, and compares the status, delegate calls and error codes that come
 * back. The fixture starts each of its tests with a new manager, two countries, a credential and a
 * recording delegate. Requests run on the SDK's own thread, so a test makes its calls, waits in
 * KelvoControl::drain() and then reads the results. The status numbers are 1 disconnected, 2
 * connecting, 3 connected and 4 redialing, with 5 passed on the way from 3 to 1.
 */
#include "kelvosdk/KelvoManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "RecordingDelegate.h"
#include "kelvosdk/testing/KelvoControl.h"
#include "kelvosdk/OpenVPNDialer.h"

namespace kelvosdk {
namespace {

using testing::RecordingDelegate;

// Hears everything and does nothing; tests override the calls they watch.
struct QuietDelegate : KelvoManagerDelegate {
    void kelvoManagerDidInitialized(KelvoManager&) override {}
    void kelvoManagerDidConnecting(KelvoManager&) override {}
    void kelvoManagerDidConnect(const KelvoConnectionDetails&) override {}
    void kelvoManagerDidPaused(KelvoManager&) override {}
    void kelvoManagerDidDisconnect(const KelvoConnectionDetails&) override {}
    void kelvoManagerOnUnableToAccessInternet(KelvoManager&, const KelvoConnectionDetails&) override {}
    void kelvoManagerOnRedialing(const KelvoConnectionDetails&, const std::optional<foundation::Error>&) override {}
    void kelvoManagerDialErrorReceived(const std::optional<foundation::Error>&, const KelvoConnectionDetails&) override {}
    void kelvoManagerDidReceivedConnectedLocation(const std::optional<KelvoLocation>&,
                                                  const std::optional<foundation::Error>&) override {}
};

// Builds an inventory country with one data centre per city, all at the same address. An empty id
// list gives a country whose city list is present but empty, which the tests use to ask for a
// country without naming a city.
KelvoCountry country(std::string code, std::vector<std::int64_t> cityIds, std::string firstIp = "127.0.0.1") {
    KelvoCountry c;
    c.country = code;
    c.name = code + " land";
    c.iso_code = code;
    c.cities.emplace();
    for (auto id : cityIds) {
        KelvoCity city;
        city.cityId = id;
        city.name = "City " + std::to_string(id);
        city.country = code;
        // The data centre id is ten times the city id, and the manager reports it as the server's
        // name: city 2 has centre 20, hence the "nas-20" expected below.
        city.data_centers = std::vector<KelvoDatacenters>{{id * 10, firstIp, 0, "dc" + std::to_string(id)}};
        c.cities->push_back(city);
    }
    c.protocols = std::vector<KelvoProtocol>{KelvoProtocol("UDP"), KelvoProtocol("TCP")};
    return c;
}

// Gives each test a manager that has already told its delegate it is initialized. The manager is
// shared by the whole process, so state is reset both before and after a test to keep one from
// leaking into the next.
class KelvoManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        KelvoControl::reset();
        // Comes after the reset and before any connect, so that connects succeed without a real
        // tunnel.
        KelvoControl::simulateDials();
        manager = KelvoManager::sharedInstanceWithKelvoConfiguration(KelvoConfiguration{});
        delegate = std::make_shared<RecordingDelegate>();
        manager->setDelegate(delegate);
        control = std::make_unique<KelvoControl>(manager);
        control->setInventory({country("FR", {1, 2}, "127.0.0.5"), country("DE", {3})});
        manager->setKelvoCredential(KelvoCredential("user", "secret"));
        // Waits until the "initialized" call has been recorded. Tests that compare the full list
        // of calls count on it being the first entry.
        ASSERT_TRUE(KelvoControl::drain());
    }
    void TearDown() override { KelvoControl::reset(); }

    std::shared_ptr<KelvoManager> manager;
    // The manager takes its delegate as a weak pointer, so this member is what keeps the recorder
    // alive during a test.
    std::shared_ptr<RecordingDelegate> delegate;
    std::unique_ptr<KelvoControl> control;
};

// Asking again with another configuration must return the same object with the new settings in
// place, and must not announce "initialized" to the delegate a second time.
TEST_F(KelvoManagerTest, SharedInstanceIsOneManagerReconfigured) {
    KelvoConfiguration config;
    config.secretKey = "k2";
    auto again = KelvoManager::sharedInstanceWithKelvoConfiguration(config);
    EXPECT_EQ(again, manager);
    EXPECT_EQ(KelvoManager::sharedInstance()->configuration().secretKey, "k2");
    EXPECT_EQ(delegate->names(), std::vector<std::string>{"initialized"});
}

TEST(KelvoManagerReadinessTest, ReadyOnceADelegateWasToldSoBeforeItHearsOfIt) {
    KelvoControl::reset();
    auto manager = KelvoManager::sharedInstanceWithKelvoConfiguration(KelvoConfiguration{});
    EXPECT_FALSE(manager->isInitialized());
    // With an empty delegate the announcement reaches nobody, and the manager must go on reporting
    // that it is not initialized.
    manager->setDelegate(std::weak_ptr<KelvoManagerDelegate>());
    ASSERT_TRUE(KelvoControl::drain());
    EXPECT_FALSE(manager->isInitialized()) << "nobody was told";

    struct Probe final : QuietDelegate {
        std::atomic<bool> readyWhenTold = false;
        // Reads the flag from inside the callback, so the test passes only if the manager sets it
        // before calling the delegate. An app may then use the manager straight from this call.
        void kelvoManagerDidInitialized(KelvoManager& m) override { readyWhenTold = m.isInitialized(); }
    };
    auto probe = std::make_shared<Probe>();
    manager->setDelegate(probe);
    ASSERT_TRUE(KelvoControl::drain());
    EXPECT_TRUE(probe->readyWhenTold);
    EXPECT_TRUE(manager->isInitialized());
    KelvoControl::reset();
}

TEST_F(KelvoManagerTest, ConnectRunsTheStateMachineOnTheSdkThread) {
    std::vector<std::int64_t> states;
    // The handler runs on the SDK's thread while the vector belongs to the test's thread, hence
    // the lock.
    std::mutex m;
    manager->setStateDidChangedHandler([&](std::int64_t s) {
        std::lock_guard lock(m);
        states.push_back(s);
    });
    std::atomic<int> completions = 0, errors = 0;
    std::thread::id completionThread;
    // The request carries just the city id. The address, country and names checked below have to
    // be looked up in the inventory.
    KelvoCity city;
    city.cityId = 2;
    manager->connectWithProperties(
        KelvoProperties::initWithCity(city, KelvoProtocol("UDP")),
        [&](std::optional<std::string>) {
            completionThread = std::this_thread::get_id();
            ++completions;
        },
        [&](std::optional<foundation::Error>) { ++errors; });
    ASSERT_TRUE(KelvoControl::drain());
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(errors, 0);
    EXPECT_NE(completionThread, std::this_thread::get_id());
    EXPECT_EQ(manager->getCurrentVPNStatus(), 3);
    EXPECT_TRUE(manager->getConnectedTime());
    auto details = manager->kelvoConnectionDetails();
    ASSERT_TRUE(details);
    // The address given to FR in SetUp, which differs from the default used for DE, so a wrong
    // country would show.
    EXPECT_EQ(details->serverIp, "127.0.0.5");
    EXPECT_EQ(details->country, "FR");
    EXPECT_EQ(details->protocol->protocol, "UDP");
    EXPECT_EQ(details->nasIdentifier, "nas-20");

    auto calls = delegate->calls();
    // The location is reported after the connect, which makes it entry 3; the checks on calls[3]
    // below rely on this order.
    ASSERT_EQ(delegate->names(), (std::vector<std::string>{"initialized", "connecting", "connect", "location"}));
    for (auto& c : calls) EXPECT_NE(c.thread, std::this_thread::get_id());
    EXPECT_EQ(calls[3].location->city->cityId, 2);
    EXPECT_EQ(calls[3].location->country->name, "FR land");

    manager->disconnectVPN();
    ASSERT_TRUE(KelvoControl::drain());
    EXPECT_EQ(manager->getCurrentVPNStatus(), 1);
    EXPECT_EQ(delegate->calls().back().name, "disconnect");
    // Type 1 together with the manual flag marks an end the user asked for. A dropped connection
    // gives type 3 without the flag, as a later test shows.
    EXPECT_EQ(delegate->calls().back().details->disconnectionType, 1);
    EXPECT_TRUE(delegate->calls().back().details->isDisconnectedManually);
    // Covers the connect and the disconnect together: 2 and 3 going up, then 5 and 1 coming down.
    EXPECT_EQ(states, (std::vector<std::int64_t>{2, 3, 5, 1}));
}

// The cases run in order on shared state, and each depends on what the one before left behind. The
// lambdas capture the fixture by reference, so an arrange step acts on the manager that is current
// when it runs.
TEST_F(KelvoManagerTest, RefusalsRunOnlyTheErrorBlockOnce) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::int64_t code;
    };
    std::vector<Case> cases{
        {"scripted", [&] { control->refuseNextConnect(foundation::Error("KelvoSDK", 5104, "busy")); }, 5104},
        {"no credential", [&] { KelvoControl::reset(); }, 5001},
        {"excluded protocol",
         [&] { manager->setExcludeProtocols({KelvoProtocol("UDP")}); }, 5100},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        // Fetched anew in each pass because the arrange step may have discarded the shared
        // manager. The inventory is set again for the same reason.
        manager = KelvoManager::sharedInstanceWithKelvoConfiguration({});
        auto local = KelvoControl(manager);
        local.setInventory({country("FR", {1})});
        std::atomic<int> completions = 0, errors = 0;
        std::optional<foundation::Error> error;
        manager->connectWithProperties(
            KelvoProperties::initWithCountry(country("FR", {}), KelvoProtocol("UDP")),
            [&](std::optional<std::string>) { ++completions; },
            [&](std::optional<foundation::Error> e) {
                error = e;
                ++errors;
            });
        ASSERT_TRUE(KelvoControl::drain());
        if (c.code == 5100) {
            // The protocol left over is chosen before dialling, so this refusal is a dial error.
            EXPECT_EQ(completions, 1);
            EXPECT_EQ(manager->getCurrentVPNStatus(), 1);
        } else {
            EXPECT_EQ(completions, 0);
            EXPECT_EQ(errors, 1);
            ASSERT_TRUE(error);
            EXPECT_EQ(error->code, c.code);
        }
        // Restores the credential lost in the second case. Without it the third case would be
        // refused with 5001 before its excluded protocol mattered.
        manager->setKelvoCredential(KelvoCredential("user", "secret"));
    }
}

TEST_F(KelvoManagerTest, ScriptedDialErrorsRedialsAndDrops) {
    // The script applies to one dial. The reconnect further down therefore succeeds without any
    // clean-up.
    control->failNextDial(foundation::Error("KelvoSDK", -1002, "set up again"));
    manager->connectWithProperties(KelvoProperties::initWithProtocol(KelvoProtocol("TCP"), {}), {}, {});
    ASSERT_TRUE(KelvoControl::drain());
    EXPECT_EQ(delegate->calls().back().name, "dialError");
    EXPECT_EQ(delegate->calls().back().error->code, -1002);
    EXPECT_EQ(manager->getCurrentVPNStatus(), 1);

    manager->reconnectVPN();
    ASSERT_TRUE(KelvoControl::drain());
    EXPECT_EQ(manager->getCurrentVPNStatus(), 3);
    // The failed dial was attempt 1 and the reconnect is attempt 2, so the count carries on across
    // a failure.
    EXPECT_EQ(manager->kelvoConnectionDetails()->connectionAttempts, 2);

    // Losing the line with a redial keeps the connection in state 4 and reports "redialing"; the
    // end comes with the drop below.
    control->redial(foundation::Error("KelvoSDK", 7, "lost"));
    ASSERT_TRUE(KelvoControl::drain());
    EXPECT_EQ(manager->getCurrentVPNStatus(), 4);
    EXPECT_EQ(delegate->calls().back().name, "redialing");

    control->dropConnection();
    ASSERT_TRUE(KelvoControl::drain());
    EXPECT_EQ(delegate->calls().back().details->disconnectionType, 3);
    EXPECT_FALSE(delegate->calls().back().details->isDisconnectedManually);
    // The connected time is cleared with the connection, so its presence tells whether a tunnel is
    // up.
    EXPECT_FALSE(manager->getConnectedTime());
}

TEST_F(KelvoManagerTest, AProfileTheDialerCannotUseIsADialErrorTheAppCounts) {
    // The process id keeps test runs that share the temporary folder out of each other's files.
    auto folder = std::filesystem::temp_directory_path() / ("kvx-manager-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // City 2's data centre, one byte over the dialer's limit.
    std::ofstream(folder / "nas-20.ovpn") << std::string((1 << 20) + 1, '#');
    // The dialer looks up a profile by server name, so the file for city 2 has to be nas-20.ovpn.
    // Its size is 1048576 + 1 bytes. No service socket exists at the path given.
    OpenVPNDialer::Settings settings;
    settings.profileDirectory = folder;
    settings.serviceSocket = (folder / "no-service.sock").string();
    manager->setDialer(OpenVPNDialer::make(settings));
    KelvoCity city;
    city.cityId = 2;
    manager->connectWithProperties(KelvoProperties::initWithCity(city, KelvoProtocol("UDP")), {}, {});
    ASSERT_TRUE(KelvoControl::drain());
    ASSERT_EQ(delegate->calls().back().name, "dialError");
    auto error = delegate->calls().back().error;
    ASSERT_TRUE(error);
    // 5043 and 5104 are the codes the app does not count as failures.
    EXPECT_NE(error->code, 5104);
    EXPECT_NE(error->code, 5043);
    EXPECT_EQ(manager->getCurrentVPNStatus(), 1);
    // The dialer is taken out of the manager before the folder it was set up with is deleted.
    manager->setDialer(nullptr);
    std::filesystem::remove_all(folder);
}

// Asks for the excluded TCP twice. With the switch off the dial fails with 5100; with it on, the
// manager picks some other protocol it knows and connects.
TEST_F(KelvoManagerTest, TheProtocolSwitchMovesPastAnExcludedProtocol) {
    manager->setExcludeProtocols({KelvoProtocol("TCP")});
    for (bool protocolSwitch : {false, true}) {
        SCOPED_TRACE(protocolSwitch);
        auto properties = KelvoProperties::initWithCountry(country("FR", {}), KelvoProtocol("TCP"));
        properties.setEnableProtocolSwitch(protocolSwitch);
        manager->connectWithProperties(properties, {}, {});
        ASSERT_TRUE(KelvoControl::drain());
        auto last = delegate->calls();
        if (!protocolSwitch) {
            ASSERT_EQ(last.back().name, "dialError");
            EXPECT_EQ(last.back().error->code, 5100);
            continue;
        }
        // A successful connect ends with "connect" and then "location", so "connect" is the last
        // entry but one.
        ASSERT_EQ(last[last.size() - 2].name, "connect");
        auto protocol = manager->kelvoConnectionDetails()->protocol->protocol;
        EXPECT_NE(protocol, "TCP");
        EXPECT_TRUE(KelvoProtocol::nameForSlug(protocol.value_or(""))) << protocol.value_or("");
        manager->disconnectVPN();
        ASSERT_TRUE(KelvoControl::drain());
    }
}

// A connect over a live connection: the same request is the connection already up
// (5043); any other request moves the connection without a disconnection in between.
TEST_F(KelvoManagerTest, AConnectOverALiveConnectionMovesItUnlessItAsksForTheSameOne) {
    KelvoCity city;
    city.cityId = 2;
    const auto first = KelvoProperties::initWithCity(city, KelvoProtocol("UDP"));
    // A case with a refusal code expects the live tunnel to be left as it is; a case without one
    // expects a move to the protocol and server named.
    struct Case {
        const char* name;
        std::function<KelvoProperties()> request;
        std::optional<std::int64_t> refusal;
        std::string protocol;
        std::string nas;
    };
    const std::vector<Case> cases{
        {"the same request", [&] { return first; }, 5043, "UDP", "nas-20"},
        {"the same place measured again",
         [&] {
             auto again = first;
             // A new latency reading does not make it a different request, so comparing requests
             // has to disregard measured values.
             again.city->latency = 42;
             return again;
         },
         5043, "UDP", "nas-20"},
        {"another protocol",
         [&] {
             auto other = first;
             other.setProtocol(KelvoProtocol("TCP"));
             return other;
         },
         std::nullopt, "TCP", "nas-20"},
        {"automatic", [&] {
             auto automatic = first;
             // This ends on the same protocol and server as before and is still dialled again:
             // what counts is whether the requests are equal, not where they lead.
             automatic.setUseLastSuccessfulDialedProtocol(true);
             return automatic;
         },
         std::nullopt, "UDP", "nas-20"},
        {"another server",
         [&] {
             auto other = first;
             other.setServerFilters({ServerFilter{"nas-20", 1}});
             // City 1 has data centre 10, so the connection moves to nas-10.
             other.city->cityId = 1;
             return other;
         },
         std::nullopt, "UDP", "nas-10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the same live connection, which the previous pass took down at its
        // end.
        manager->connectWithProperties(first, {}, {});
        ASSERT_TRUE(KelvoControl::drain());
        ASSERT_EQ(manager->getCurrentVPNStatus(), 3);
        std::vector<std::int64_t> states;
        std::mutex m;
        // Installed after the first connection is up, so the list holds just the states of the
        // second request.
        manager->setStateDidChangedHandler([&](std::int64_t s) {
            std::lock_guard lock(m);
            states.push_back(s);
        });
        // Baselines for the calls and dials already made; the checks below look at what the second
        // request adds to them.
        const auto heard = delegate->calls().size();
        const auto dials = KelvoControl::dialled().size();
        std::optional<foundation::Error> error;
        int completions = 0;
        manager->connectWithProperties(c.request(), [&](std::optional<std::string>) { ++completions; },
                                       [&](std::optional<foundation::Error> e) { error = e; });
        ASSERT_TRUE(KelvoControl::drain());
        // The handler refers to locals of this pass, so it is removed before they go out of scope,
        // and before the disconnect that would add further states.
        manager->setStateDidChangedHandler({});
        EXPECT_EQ(manager->getCurrentVPNStatus(), 3);
        const auto details = manager->kelvoConnectionDetails();
        ASSERT_TRUE(details && details->protocol);
        EXPECT_EQ(details->protocol->protocol, c.protocol);
        EXPECT_EQ(details->nasIdentifier, c.nas);
        std::vector<std::string> names;
        for (auto i = heard; i < delegate->calls().size(); ++i) names.push_back(delegate->calls()[i].name);
        if (c.refusal) {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->code, *c.refusal);
            EXPECT_EQ(completions, 0);
            EXPECT_TRUE(names.empty());
            EXPECT_EQ(KelvoControl::dialled().size(), dials) << "the tunnel up is left alone";
        } else {
            EXPECT_FALSE(error);
            EXPECT_EQ(completions, 1);
            EXPECT_EQ(names, (std::vector<std::string>{"connecting", "connect", "location"}));
            // A move that first hung up would show 5 and 1 ahead of the 2.
            EXPECT_EQ(states, (std::vector<std::int64_t>{2, 3})) << "no disconnection in between";
            ASSERT_EQ(KelvoControl::dialled().size(), dials + 1);
            EXPECT_EQ(KelvoControl::dialled().back().protocolSlug, c.protocol);
        }
        manager->disconnectVPN();
        ASSERT_TRUE(KelvoControl::drain());
    }
}

// Connects by tags and, for the same centres, also asks for the recommended location, which
// ignores tags. Each row gives both answers, so a rule applied to the wrong one of the two shows
// up.
TEST_F(KelvoManagerTest, TaggedRequestsTakeTheFastestCarrierThenPriorityThenName) {
    struct Centre {
        std::int64_t id;
        std::vector<std::int64_t> tags;
        std::int64_t latency;  // 0: the measurement fails
        std::int64_t priority;
        std::string name;
    };
    struct Row {
        const char* what;
        std::vector<Centre> centres;
        std::string chosen;
        std::string recommended;  // without tags: the fastest of all
    };
    // A centre qualifies when it lists both 0 and 7, in any order and with others allowed. In the
    // first row centre 1 is fastest at 5 but lacks 7, so 3 at 20 beats 2 at 30, while the
    // recommendation is still 1. In the fourth row centre 1 has priority 9 but no measurement, so
    // 2 wins at 90.
    const std::vector<Row> rows = {
        {"a faster one without every tag is passed over",
         {{1, {0}, 5, 0, "a"}, {2, {0, 7}, 30, 0, "b"}, {3, {0, 7}, 20, 0, "c"}}, "nas-3", "nas-1"},
        {"equal latency: the higher priority", {{1, {0, 7}, 20, 1, "a"}, {2, {0, 7, 3}, 20, 4, "b"}}, "nas-2", "nas-2"},
        {"equal latency and priority: by name", {{1, {0, 7}, 20, 0, "zz"}, {2, {0, 7}, 20, 0, "mm"}}, "nas-2", "nas-2"},
        {"a failed measurement comes last", {{1, {0, 7}, 0, 9, "a"}, {2, {7, 0}, 90, 0, "b"}}, "nas-2", "nas-2"},
        {"none carries the tags", {{1, {7}, 10, 0, "a"}}, "", "nas-1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        KelvoCountry land;
        land.country = "TG";
        land.cities.emplace();
        for (const auto& c : row.centres) {
            KelvoCity city;
            city.cityId = c.id;
            city.country = "TG";
            KelvoDatacenters dc;
            // Here the id is used as it is, without the factor of ten, so centre 3 is reported as
            // nas-3.
            dc.dataCenterId = c.id;
            // Latencies are scripted per address, so each centre needs one of its own. Later rows
            // reuse these addresses and overwrite the values.
            dc.ip = "127.0.9." + std::to_string(c.id);
            dc.hostname = c.name;
            dc.tags = c.tags;
            dc.priority = c.priority;
            city.data_centers = std::vector<KelvoDatacenters>{dc};
            land.cities->push_back(city);
            control->setLatency(*dc.ip, c.latency);
        }
        control->setInventory({land});
        manager->connectWithProperties(
            KelvoProperties::initWithProtocol(KelvoProtocol("UDP"),
                                              {KelvoSmartConnectTag::General, KelvoSmartConnectTag::Fastest}),
            {}, {});
        std::optional<KelvoLocation> recommended;
        manager->getRecommendedLocation([&](auto l) { recommended = l; }, {});
        ASSERT_TRUE(KelvoControl::drain());
        ASSERT_TRUE(recommended && recommended->server);
        EXPECT_EQ(recommended->server->nasIdentifier, row.recommended);
        // An empty name means that no centre qualifies. The connect ends in a dial error and
        // leaves nothing to disconnect.
        if (row.chosen.empty()) {
            EXPECT_EQ(delegate->calls().back().name, "dialError");
            continue;
        }
        EXPECT_EQ(manager->kelvoConnectionDetails()->nasIdentifier, row.chosen);
        manager->disconnectVPN();
        ASSERT_TRUE(KelvoControl::drain());
    }
}

// Setting a configuration, even an empty one, turns the answer from an error into a success whose
// text tells the app that the rules are not enforced.
TEST_F(KelvoManagerTest, OnDemandRulesAreAnsweredAsNotEnforced) {
    manager->setOnDemandConfiguration({});
    std::optional<std::string> answer;
    manager->updateOnDemandVpnStatusWithCompletion([&](std::optional<std::string> t) { answer = t; }, {});
    ASSERT_TRUE(KelvoControl::drain());
    ASSERT_TRUE(answer);
    EXPECT_NE(answer->find("not enforced"), std::string::npos) << *answer;
}

// The app reads Connecting and cancels; the connect may finish in between. Either
// way the user asked for no connection: the tunnel is hung up and the end is a cancel.
TEST_F(KelvoManagerTest, ACancelEndsTheConnectionWhetherOrNotItsConnectFinishedMeanwhile) {
    // Keeps the completion instead of calling it, which holds the attempt at status 2 until the
    // test decides when, or whether, the dial finishes.
    class StuckDialer final : public Dialer {
    public:
        void dial(const DialTarget&, std::function<void(foundation::Expected<void>)> d) override { done = d; }
        void hangUp() override { ++hangUps; }
        std::function<void(foundation::Expected<void>)> done;
        std::atomic<int> hangUps = 0;
    };
    for (bool finishedFirst : {false, true}) {
        SCOPED_TRACE(finishedFirst ? "the connect finished before the cancel" : "the cancel meets the attempt");
        // Run again by hand so that each pass gets a new manager and an empty recorder; its reset
        // drops what the previous pass left.
        SetUp();
        auto dialer = std::make_shared<StuckDialer>();
        manager->setDialer(dialer);
        manager->connectWithProperties(KelvoProperties::initWithProtocol(KelvoProtocol("UDP"), {}), {}, {});
        ASSERT_TRUE(KelvoControl::drain());
        ASSERT_EQ(manager->getCurrentVPNStatus(), 2) << "the app reads Connecting";
        if (finishedFirst) {
            // An empty Expected<void> is a success, so this completes the dial as a working tunnel
            // would.
            dialer->done({});
            ASSERT_TRUE(KelvoControl::drain());
            ASSERT_EQ(manager->getCurrentVPNStatus(), 3);
        }
        manager->cancelVPN();
        ASSERT_TRUE(KelvoControl::drain());
        EXPECT_EQ(dialer->hangUps, 1) << "the tunnel is ended";
        ASSERT_EQ(delegate->calls().back().name, "disconnect");
        // The cancel flag is expected even when the connect had already succeeded, so the app sees
        // the same end whichever came first.
        EXPECT_TRUE(delegate->calls().back().details->isCancelled);
        EXPECT_EQ(manager->getCurrentVPNStatus(), 1);
        EXPECT_FALSE(manager->getConnectedTime());
        if (!finishedFirst) {
            dialer->done({});  // a late answer of the cancelled dial changes nothing
            ASSERT_TRUE(KelvoControl::drain());
            EXPECT_EQ(manager->getCurrentVPNStatus(), 1);
            EXPECT_EQ(delegate->calls().back().name, "disconnect");
        }
    }
}

// With nothing up there is nothing to end: no delegate call, no state, no hang-up.
TEST_F(KelvoManagerTest, DisconnectOrCancelWhileDisconnectedChangesNothing) {
    // Reports success from within dial itself, so a connect is complete after one drain, and
    // counts the hang-ups.
    class CountingDialer final : public Dialer {
    public:
        void dial(const DialTarget&, std::function<void(foundation::Expected<void>)> done) override { done({}); }
        void hangUp() override { ++hangUps; }
        std::atomic<int> hangUps = 0;
    };
    struct Case {
        const char* name;
        bool connectedBefore;
    };
    for (const auto& c : {Case{"never connected", false}, Case{"after a disconnect", true}}) {
        SCOPED_TRACE(c.name);
        SetUp();
        auto dialer = std::make_shared<CountingDialer>();
        manager->setDialer(dialer);
        if (c.connectedBefore) {
            manager->connectWithProperties(KelvoProperties::initWithProtocol(KelvoProtocol("UDP"), {}), {}, {});
            ASSERT_TRUE(KelvoControl::drain());
            ASSERT_EQ(manager->getCurrentVPNStatus(), 3);
            manager->disconnectVPN();
            ASSERT_TRUE(KelvoControl::drain());
            ASSERT_EQ(manager->getCurrentVPNStatus(), 1);
        }
        // In the second case the earlier connect and disconnect have already left calls and a
        // possible hang-up behind, so the checks compare with these values and not with zero.
        auto callsBefore = delegate->names();
        int hangUpsBefore = dialer->hangUps;
        std::atomic<int> stateChanges = 0;
        manager->setStateDidChangedHandler([&](std::int64_t) { ++stateChanges; });

        manager->disconnectVPN();
        manager->cancelVPN();
        ASSERT_TRUE(KelvoControl::drain());
        EXPECT_EQ(delegate->names(), callsBefore);
        EXPECT_EQ(stateChanges, 0);
        EXPECT_EQ(dialer->hangUps, hangUpsBefore);
        EXPECT_EQ(manager->getCurrentVPNStatus(), 1);
        // The counter belongs to this pass, so the handler that refers to it must not outlive it.
        manager->setStateDidChangedHandler({});
    }
}

// Seven requests must give seven answers. The successes are the country list, the recommended
// location, the on-demand status once configured, and the ping; the failures are the connected
// location, the on-demand status before configuration, and the scripted country failure.
TEST_F(KelvoManagerTest, EachQueryRunsExactlyOneBlockOnce) {
    std::atomic<int> successes = 0, failures = 0;
    // Accepts any arguments, so one counter fits success blocks of different types.
    auto ok = [&](auto&&...) { ++successes; };
    auto bad = [&](std::optional<foundation::Error>) { ++failures; };
    manager->getCountriesWithSuccess(ok, bad);
    manager->getRecommendedLocation(ok, bad);
    manager->getConnectedLocation(ok, bad);  // not connected: error
    manager->updateOnDemandVpnStatusWithCompletion(ok, bad);  // nothing configured: error
    ASSERT_TRUE(KelvoControl::drain());  // scripts and settings are read when the request runs
    manager->setOnDemandConfiguration({});
    manager->updateOnDemandVpnStatusWithCompletion(ok, bad);
    manager->pingDedicatedIPServer(KelvoDedicatedIPServerPing("127.0.0.1"), ok, bad);
    // A failure scripted without an error value must still run the error block.
    control->failCountries(std::nullopt);
    manager->getCountriesWithSuccess(ok, bad);
    ASSERT_TRUE(KelvoControl::drain());
    EXPECT_EQ(successes, 4);
    EXPECT_EQ(failures, 3);
}

TEST_F(KelvoManagerTest, ScriptedAnswers) {
    // Starts as a present, empty list, so that the absent list in the scripted answer can be told
    // from a callback that did not run.
    std::optional<std::vector<KelvoCountry>> countries{std::vector<KelvoCountry>{}};
    control->answerCountries(std::nullopt);
    manager->getCountriesWithSuccess([&](auto c) { countries = c; }, {});
    KelvoLocation paris;
    paris.city = KelvoCity{42, "Paris", "FR", std::nullopt, 0};
    control->answerRecommendedLocation(paris);
    std::optional<KelvoLocation> recommended;
    manager->getRecommendedLocation([&](auto l) { recommended = l; }, {});
    ASSERT_TRUE(KelvoControl::drain());
    EXPECT_FALSE(countries);
    EXPECT_EQ(recommended, paris);
}

TEST_F(KelvoManagerTest, DelegateStaysAliveForTheWholeCallback) {
    // A delegate whose only owner lets go of it inside the callback.
    struct SelfReleasing final : QuietDelegate {
        std::shared_ptr<SelfReleasing>* owner = nullptr;
        std::atomic<bool>* alive = nullptr;
        std::atomic<bool>* seenAlive = nullptr;
        ~SelfReleasing() override { *alive = false; }
        void kelvoManagerDidConnecting(KelvoManager&) override {
            // Both pointers are copied to locals first, because releasing the owner may destroy
            // this object, after which its members must not be read.
            auto* seen = seenAlive;
            auto* flag = alive;
            owner->reset();
            *seen = flag->load();
        }
    };
    std::atomic<bool> alive = true, seenAlive = false;
    auto d = std::make_shared<SelfReleasing>();
    // The delegate is given the address of the test's own pointer, so it can release the one
    // strong reference the test holds.
    d->owner = &d;
    d->alive = &alive;
    d->seenAlive = &seenAlive;
    manager->setDelegate(d);
    ASSERT_TRUE(KelvoControl::drain());
    manager->connectWithProperties(KelvoProperties::initWithProtocol(KelvoProtocol("UDP"), {}), {}, {});
    ASSERT_TRUE(KelvoControl::drain());
    // The manager has to hold a strong reference during the call; with the weak one alone the
    // object would be gone at the reset.
    EXPECT_TRUE(seenAlive);
    // That reference must also end with the callback, or the manager would keep a delegate its
    // owner has released.
    EXPECT_FALSE(alive);
}

}  // namespace
}  // namespace kelvosdk
