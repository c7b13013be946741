/*
 * Drives StateListener through the SDK's events and checks what each leaves behind: posted
 * notifications, tracked analytics events, saved app state and preferences, and the kill switch's
 * rule text. Events enter either through control_, which stands in for the SDK's side, or by
 * calling a handler on the current listener directly. Tests that go through control_ call settle()
 * before they read results, and delayed work runs when loop_->advance() moves the time on. Traffic
 * counters, kill switch state and the firewall and extension managers are reached through statics
 * or shared instances, so tests set a known start before comparing. Posted notifications pile up
 * until clearPosted(), which is why it sits just before the step being measured.
 */
#include "engine/StateListener.h"

#include <gmock/gmock.h>

#include "ListenerFixture.h"
#include "foundation/UserDefaultsCoding.h"
#include "kelvosdk/FirewallManager.h"

namespace korvex {
namespace {

using test::record;
using test::text;
using Details = kelvosdk::KelvoConnectionDetails;

class StateListenerTest : public test::ListenerFixture {
protected:
    // Fetched anew on each call instead of kept in a member, because the listener can be replaced
    // during a test: dial error -1002 below installs a new one, and a stored pointer would keep
    // the old one alive.
    std::shared_ptr<StateListener> listener() { return StateListener::current(); }

    // Reads the totals out of the posted notifications in posting order, as (in, out) pairs. The
    // cast is by value and throws std::bad_any_cast if a notification carries another type, so a
    // changed payload fails the test loudly.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> transmitted() {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
        for (auto& n : posted(KelvoNotificationName::KelvoManagerTransmittedPackets)) {
            auto t = std::any_cast<Kelvo::DataTransmission>(n.object);
            out.emplace_back(t.bitsIn, t.bitsOut);
        }
        return out;
    }
};

TEST_F(StateListenerTest, TrafficCountsEachDirectionAndStartsCleanAfterADisconnect) {
    using Sample = std::pair<std::optional<std::uint64_t>, std::optional<std::uint64_t>>;
    struct Step {
        Sample sample;
        // Running totals since the baseline, not the growth since the previous sample.
        std::pair<std::uint64_t, std::uint64_t> posted;
        bool disconnectFirst = false;
    };
    // Received side, step by step: 500 is the baseline and gives 0, 800 adds 300, 100 is below 800
    // and adds nothing but becomes the new reference, 200 adds 100 for 400, then 300 and 400 bring
    // it to 600. Sent side: 450 adds 150, 500 adds 50 for 200, and a missing or zero value leaves
    // it at 200.
    std::vector<Step> steps{
        {{500, 300}, {0, 0}},
        {{800, 450}, {300, 150}},
        {{100, 500}, {300, 200}},  // the received counter restarted: adds nothing
        {{200, std::nullopt}, {400, 200}},
        {{300, 0}, {500, 200}},  // a direction stuck at 0 leaves the other counting
        {{400, 0}, {600, 200}},
        {{900, 900}, {0, 0}, true},  // the first sample after a disconnect is a new baseline
        {{1000, 950}, {100, 50}},
    };
    for (auto& step : steps) {
        if (step.disconnectFirst) {
            Details ended = details();
            ended.disconnectionType = 1;
            // The handler is called directly, so the counters can be checked right after it
            // returns, without settle(). Both the total and the last sample must be zero; a
            // leftover last sample of 400 would turn the next 900 into 500 of traffic.
            listener()->handleDisconnected(ended);
            EXPECT_EQ(StateListener::trafficCounters().totalBitsIn, 0u);
            EXPECT_EQ(StateListener::trafficCounters().lastBitsIn, 0u);
            clearPosted();
        }
        clearPosted();
        control_->transmit(step.sample.first, step.sample.second);
        settle();
        auto got = transmitted();
        // One post per sample is required even when the sample adds nothing, as with the baseline.
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], step.posted);
    }
}

TEST_F(StateListenerTest, ConnectingIsPostedForStates2And12Only) {
    app_->setOnGoingConnectionId("771234567.5");
    // The two states that count come last, so a post caused by any of the other five would make
    // the size check fail.
    for (std::int64_t state : {0, 1, 3, 4, 5, 2, 12})
        control_->setState(static_cast<kelvosdk::KelvoVPNState>(state));
    settle();
    auto got = states();
    ASSERT_EQ(got.size(), 2u);
    for (auto& info : got) {
        EXPECT_EQ(info.state, KelvoConnectionState::Connecting);
        EXPECT_EQ(info.connectionId, "771234567.5");
    }
}

TEST_F(StateListenerTest, FirstConnectionSavesDefaultsAndReportsTheDialledPlace) {
    // Set beforehand so that a later UDP shows the stored value was left alone: "OpenVPN" matches
    // no known protocol and must not overwrite it.
    prefs_->setDialedProtocol(VPNProtocol::UDP);
    auto d = details("DE");
    // A city that is present but has an empty name. The reported place then falls back to the
    // country, so "DE" is expected in the event and in the posted state.
    d.city = kelvosdk::KelvoCity{};
    d.city->name = "";
    d.protocol = kelvosdk::KelvoProtocol("OpenVPN");  // no slug of ours
    d.fastestServerFindingApiResponse =
        R"({"body":{"servers":[{"ip":"127.0.0.1"},{"ip":"127.0.0.2"}]}})";
    d.isDialedWithQuantumResistantServer = true;
    listener()->handleConnected(d);
    settle();

    auto last = app_->lastConnection();
    ASSERT_TRUE(last);
    // No last connection was saved before this connect, so these values are the defaults the
    // listener fills in itself. The second half of the test shows that a saved record keeps its
    // own values.
    EXPECT_EQ(last->selectedInterface, SelectedInterface::Recommended);
    EXPECT_EQ(last->connectVia, ConnectVia::Country);
    EXPECT_EQ(last->selectedInterfaceScreen, SelectedInterfaceScreen::Dashboard);
    EXPECT_EQ(last->connectionInitiatedBy, ConnectionInitiatedBy::User);
    EXPECT_EQ(last->nasIdentifier, "nas-12340");
    EXPECT_TRUE(last->dialedWithQRServer);
    EXPECT_EQ(defaults_->object("IsConnectedSuccessfullyOnThisDeviceEver")->toBool(), true);
    EXPECT_EQ(prefs_->dialedProtocol(), VPNProtocol::UDP);
    EXPECT_TRUE(prefs_->recents().empty());

    auto connected = tracking_->tracked("app_connected");
    ASSERT_EQ(connected.size(), 1u);
    auto& p = connected[0].properties;
    EXPECT_EQ(text(p, "connect_via"), "Country");
    EXPECT_EQ(text(p, "dialed_location"), "DE");
    EXPECT_EQ(text(p, "dialed_protocol_name"), "OpenVPN");
    EXPECT_EQ(text(p, "selected_protocol_name"), "IKEV");
    EXPECT_EQ(text(p, "connection_attempts"), "1");
    // Entries are numbered from 1 and each holds one server object as JSON text. Two servers give
    // keys 1 and 2, and key 3 must be absent, not empty.
    EXPECT_EQ(text(p, "speed_test_server_1"), R"({"ip":"127.0.0.1"})");
    EXPECT_EQ(text(p, "speed_test_server_2"), R"({"ip":"127.0.0.2"})");
    EXPECT_EQ(p.count("speed_test_server_3"), 0u);
    ASSERT_TRUE(app_->mixpanelConnectedProperties());
    EXPECT_EQ(text(*app_->mixpanelConnectedProperties(), "dialed_location"), "DE");
    EXPECT_EQ(text(*app_->mixpanelConnectedProperties(), "speed_test_server_2"),
              R"({"ip":"127.0.0.2"})");
    auto ttc = tracking_->tracked("app_ttc");
    ASSERT_EQ(ttc.size(), 1u);
    // The timing event carries its own set of properties: the place and manner of connecting
    // belong to the connected event alone.
    EXPECT_EQ(ttc[0].properties.count("connect_via"), 0u);
    EXPECT_EQ(ttc[0].properties.count("time_to_connect_server"), 1u);

    auto got = states();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].state, KelvoConnectionState::Connected);
    EXPECT_EQ(got[0].connectedTo, "DE");
    EXPECT_EQ(got[0].connectedIp, "127.0.0.1");
    EXPECT_EQ(got[0].dialedProtocol, "OpenVPN");
    EXPECT_EQ(got[0].quantumResistentServer, true);

    // A known slug is stored; a connection from a stored city record enters the recents.
    auto paris = record("1234", "Paris", ServerType::City, "FR");
    // A saved record with a city server stands for a pick from the list. It differs from the first
    // connect in having a server to remember, which is what puts Paris into the recents.
    LastConnection fromList;
    fromList.selectedInterface = SelectedInterface::List;
    fromList.connectVia = ConnectVia::City;
    fromList.server = paris;
    app_->setLastConnection(fromList);
    auto again = details();
    again.protocol = kelvosdk::KelvoProtocol("WireGuard");
    listener()->handleConnected(again);
    EXPECT_EQ(prefs_->dialedProtocol(), VPNProtocol::WireGuard);
    ASSERT_EQ(prefs_->recents().size(), 1u);
    EXPECT_EQ(prefs_->recents()[0]->name, "Paris");
    EXPECT_EQ(app_->lastConnection()->selectedInterface, SelectedInterface::List);
}

// Entries come from an array at body.servers. A missing body, an object in place of the array, or
// text that doesn't parse gives zero entries, not an error. The array's elements need no
// particular keys: three arbitrary objects give three entries.
TEST_F(StateListenerTest, SpeedTestEntriesOnlyFromAListOfServers) {
    struct Case {
        const char* response;
        std::size_t entries;
    };
    for (auto& c : std::vector<Case>{{"", 0},
                                     {"not json", 0},
                                     {R"({"servers":[{}]})", 0},
                                     {R"({"body":{"servers":[]}})", 0},
                                     {R"({"body":{"servers":{"a":1}}})", 0},
                                     {R"({"body":{"servers":[{"a":1},{"b":2},{"c":3}]}})", 3}}) {
        SCOPED_TRACE(c.response);
        EXPECT_EQ(StateListener::speedTestProperties(c.response).size(), c.entries);
    }
}

TEST_F(StateListenerTest, ConnectionEndsByKind) {
    struct Case {
        const char* name;
        bool cancelled;
        // The disconnection type handed to dropConnection. For a manual case it isn't sent, since
        // the manager ends the connection itself, but it still feeds the expectation about the
        // saved record.
        std::int64_t type;
        bool manual;
        bool autoReconnect;
        bool reachable;
        bool killSwitch;
        VPNProtocol selected;
        bool exclusionsCleared;
        bool feedbackCopied;
        // Holds the full expectation only for cases without a reconnect; for the others the loop
        // replaces it with the longer sequence.
        std::vector<KelvoConnectionState> posted;  // after 0.5 s
        bool reconnects;
        // Empty means that no internet-blocked event may be tracked at all.
        std::optional<std::string> reason;
    };
    using S = KelvoConnectionState;
    // A reason is expected just for drops of type 3 with the kill switch on: "VPN issue" while
    // auto-reconnect is on, "Internet issue" while it is off. The cancelled and manual cases also
    // have the kill switch on and expect none, so the kind of ending matters as well as the
    // setting.
    std::vector<Case> cases{
        {"cancelled",
         true,
         2,
         false,
         true,
         true,
         true,
         VPNProtocol::IKEv2,
         true,
         true,
         {S::Disconnected},
         false,
         {}},
        {"disconnect 1",
         false,
         1,
         true,
         true,
         true,
         true,
         VPNProtocol::IKEv2,
         true,
         false,
         {S::Disconnected},
         false,
         {}},
        {"disconnect 2",
         false,
         2,
         false,
         true,
         true,
         false,
         VPNProtocol::IKEv2,
         false,
         false,
         {S::Disconnected},
         false,
         {}},
        {"drop, reconnect",
         false,
         3,
         false,
         true,
         true,
         false,
         VPNProtocol::IKEv2,
         false,
         false,
         {S::Disconnected},
         true,
         {}},
        {"drop, reconnect, kill switch",
         false,
         3,
         false,
         true,
         true,
         true,
         VPNProtocol::IKEv2,
         false,
         false,
         {S::Disconnected},
         true,
         "VPN issue"},
        {"drop, WireGuard, kill switch",
         false,
         3,
         false,
         true,
         true,
         true,
         VPNProtocol::WireGuard,
         false,
         false,
         {S::Disconnected, S::UnableToConnect},
         false,
         "VPN issue"},
        {"drop, no auto-reconnect, kill switch",
         false,
         3,
         false,
         false,
         true,
         true,
         VPNProtocol::IKEv2,
         false,
         false,
         {S::Disconnected},
         false,
         "Internet issue"},
        {"drop, unreachable",
         false,
         3,
         false,
         true,
         false,
         false,
         VPNProtocol::IKEv2,
         false,
         false,
         {S::Disconnected},
         false,
         {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh fixture. The order matters: the framework has already run SetUp()
        // once and will run TearDown() after the body, so tearing down first and setting up again
        // keeps the calls paired.
        TearDown();
        SetUp();
        kelvosdk::KelvoCountry fr;
        fr.country = "FR";
        makeKelvo()->connectToCountry(fr, LastConnection{}, true, nullptr);
        settle();
        // 3 is the status after a successful connect here; later the same value tells whether the
        // reconnect went through.
        ASSERT_EQ(manager_->getCurrentVPNStatus(), 3);
        prefs_->setSelectedProtocol(c.selected);
        prefs_->setAutoReconnectOnConnectionDrop(c.autoReconnect);
        prefs_->setEnableIKS(c.killSwitch);
        // Reachability is cut after the connect has been confirmed, so it affects the handling of
        // the drop and not the first dial.
        if (!c.reachable) setReachable(false);
        // These values are seeded so that their clearing, copying or survival can be seen
        // afterwards: an empty exclusion list or a missing id would pass some checks without the
        // listener doing anything.
        app_->setExculdedIdentifiersForSwitchServer(std::vector<std::string>{"nas-1"});
        app_->setOnGoingConnectionId("100.5");
        LastConnection previous;
        previous.selectedInterface = SelectedInterface::Favorite;
        previous.connectVia = ConnectVia::City;
        previous.server = record("1234", "Paris", ServerType::City, "FR");
        previous.nasIdentifier = "nas-12340";
        app_->setLastConnection(previous);
        // Two samples are needed to get a total above zero: 500 is the baseline and 900 adds 400.
        // Without them the zero checks after the ending would prove nothing.
        control_->transmit(500, 500);
        control_->transmit(900, 900);
        settle();
        clearPosted();

        if (c.manual) {
            manager_->disconnectVPN();
        } else {
            auto d = details();
            d.isCancelled = c.cancelled;
            control_->setConnectionDetails(d);
            control_->dropConnection(c.type);
        }
        settle();
        EXPECT_EQ(StateListener::trafficCounters().totalBitsIn, 0u);
        EXPECT_EQ(StateListener::trafficCounters().lastBitsIn, 0u);
        // Ends and refusals don't all show at once; the half second lets the delayed part, a
        // redial or the WireGuard refusal, happen before states are compared.
        loop_->advance(std::chrono::milliseconds(500));
        settle();

        std::vector<KelvoConnectionState> got;
        for (auto& info : states()) got.push_back(info.state);
        // A reconnect adds a full dial after the drop, so Disconnected is followed by Connecting
        // and Connected.
        if (c.reconnects) c.posted = {S::Disconnected, S::Connecting, S::Connected};
        EXPECT_EQ(got, c.posted);
        ASSERT_FALSE(states().empty());
        EXPECT_EQ(states()[0].cancelled, c.cancelled);
        EXPECT_EQ(states()[0].manualDisconnection, c.manual);
        EXPECT_EQ(app_->exculdedIdentifiersForSwitchServer().empty(), c.exclusionsCleared);
        EXPECT_EQ(app_->lastFeedbackConnectionId().has_value(), c.feedbackCopied);
        EXPECT_EQ(app_->manualDisconnectionCount(), c.manual ? 1 : 0);
        // A reconnect is a connection of its own and gets a new id, while every other ending
        // leaves "100.5" in place.
        EXPECT_EQ(app_->onGoingConnectionId() != "100.5", c.reconnects);
        EXPECT_EQ(manager_->getCurrentVPNStatus() == 3, c.reconnects);
        auto blocked = tracking_->tracked("app_block_internet_iks");
        ASSERT_EQ(blocked.size(), c.reason ? 1u : 0u);
        if (c.reason) {
            EXPECT_EQ(text(blocked[0].properties, "reason"), *c.reason);
        }
        auto last = app_->lastConnection();
        ASSERT_TRUE(last);
        // Broader than c.reconnects: the WireGuard drop with the kill switch on has auto-reconnect
        // and reachability, so the record is marked AutoReconnect although the redial is then
        // refused. Whether or not it is marked, the server from the earlier record must stay.
        bool saved = c.type != 1 && c.type != 2 && c.autoReconnect && c.reachable;
        EXPECT_EQ(last->connectionInitiatedBy == ConnectionInitiatedBy::AutoReconnect, saved);
        EXPECT_EQ(last->server->name, "Paris");
        // Two states occur in the WireGuard refusal case alone, as a reconnect gives three and the
        // rest give one. The refusal carries error 997 and an action, and its raw state
        // notification has an empty userInfo.
        if (got.size() == 2) {
            auto refusal = states()[1];
            ASSERT_TRUE(refusal.error);
            EXPECT_EQ(refusal.error->code, 997);
            EXPECT_EQ(refusal.error->action, "show-advance-screen");
            EXPECT_TRUE(
                posted(KelvoNotificationName::KelvoVPNStateNotification)[1].userInfo.empty());
        }
    }
}

TEST_F(StateListenerTest, RedialsAndDialErrorsReportTheirRecord) {
    // Redial without details: nothing at all.
    listener()->handleRedialing(std::nullopt,
                                foundation::Error("KelvoSDK", 5100, std::string_view("x")));
    EXPECT_TRUE(states().empty());

    control_->redial(foundation::Error("KelvoSDK", 5100, std::string_view("No route")));
    settle();
    auto got = states();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].state, KelvoConnectionState::Redialing);
    ASSERT_TRUE(got[0].error);
    EXPECT_EQ(got[0].error->code, 5100);
    auto utc = tracking_->tracked("app_utc");
    ASSERT_EQ(utc.size(), 1u);
    EXPECT_EQ(utc[0].properties.at("kelvo_inner_exception_code").toInteger(), 5100);
    EXPECT_EQ(text(utc[0].properties, "kelvo_inner_exception_message"), "No route");
    EXPECT_EQ(utc[0].properties.at("shown").toBool(), false);
    // Absent for a redial, whereas the dial error further down sends the key with false. The
    // "shown" flag differs too: false here, true there.
    EXPECT_EQ(utc[0].properties.count("is_dialed_with_quantum_server"), 0u);

    // Swallowed dial errors leave no trace.
    app_->setOnGoingConnectionId("200.25");
    clearPosted();
    for (std::int64_t code : {5043, 5104})
        control_->dialError(foundation::Error("KelvoSDK", code, std::string_view("x")));
    settle();
    EXPECT_TRUE(states().empty());
    EXPECT_FALSE(app_->lastFeedbackConnectionId().has_value());

    // Without details the fallbacks are sent, and the post still happens.
    listener()->handleDialError(std::nullopt, std::nullopt);
    got = states();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].state, KelvoConnectionState::UnableToConnect);
    EXPECT_EQ(app_->lastFeedbackConnectionId(), "200.25");
    utc = tracking_->tracked("app_utc");
    // The two events are the redial's and this one, so the swallowed codes 5043 and 5104 added
    // none.
    ASSERT_EQ(utc.size(), 2u);
    auto& p = utc[1].properties;
    EXPECT_EQ(text(p, "connection_attempts"), "1");
    EXPECT_EQ(text(p, "is_filtered_server"), "");
    EXPECT_EQ(text(p, "time_between_connect_cancel"), "");
    EXPECT_EQ(p.at("kelvo_inner_exception_code").toInteger(), -1);
    EXPECT_EQ(p.at("shown").toBool(), true);
    EXPECT_EQ(p.at("is_dialed_with_quantum_server").toBool(), false);

    // -1002 sets the SDK up again (a new listener) before reporting.
    std::weak_ptr<StateListener> before = listener();
    clearPosted();
    control_->dialError(foundation::Error("KelvoSDK", -1002, std::string_view("gone")));
    settle();
    EXPECT_TRUE(before.expired());
    EXPECT_EQ(manager_->delegate(), StateListener::current());
    ASSERT_EQ(states().size(), 1u);
    EXPECT_EQ(states()[0].state, KelvoConnectionState::UnableToConnect);
    EXPECT_EQ(posted(KelvoNotificationName::KelvoSDKInitialized).size(), 1u);
}

// The helper's answer to the switch-on becomes the kill switch's state: with no helper there the
// failure is posted (never taken for loaded) while the setting stays on, and the user's
// disconnect ends it.
TEST_F(StateListenerTest, AKillSwitchNoHelperLoadedIsReportedUntilTheUserDisconnects) {
    // The state is static and may hold a value from an earlier test. Setting it can itself post a
    // change, so clearPosted() comes after.
    StateListener::setKillSwitchState(KillSwitchState::Unreported);
    prefs_->setEnableIKS(true);
    clearPosted();
    kelvosdk::KelvoCountry fr;
    fr.country = "FR";
    makeKelvo()->connectToCountry(fr, LastConnection{}, true, nullptr);
    settle();
    ASSERT_EQ(manager_->getCurrentVPNStatus(), 3);
    // Connecting alone decides nothing: the switch-on is attempted one second later, and until
    // then there is no answer to report.
    EXPECT_EQ(StateListener::killSwitchState(), KillSwitchState::Unreported);
    loop_->advance(std::chrono::seconds(1));
    settle();
    settle();
    EXPECT_EQ(StateListener::killSwitchState(), KillSwitchState::HelperNotRunning);
    auto changes = posted(KillSwitchStateChanged);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(std::any_cast<KillSwitchState>(changes[0].object), KillSwitchState::HelperNotRunning);
    EXPECT_TRUE(prefs_->enableIKS()) << "the setting stays as the user chose it";

    manager_->disconnectVPN();
    settle();
    EXPECT_EQ(StateListener::killSwitchState(), KillSwitchState::Unreported);
    changes = posted(KillSwitchStateChanged);
    // Nothing was cleared since the first change, so the list holds both, and index 1 is the
    // return to Unreported.
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(std::any_cast<KillSwitchState>(changes[1].object), KillSwitchState::Unreported);
}

TEST_F(StateListenerTest, KillSwitchSwitchesOnOneSecondLaterOnlyWhileStillWanted) {
    struct Case {
        const char* name;
        std::function<void()> meanwhile;
        // Whether the rule text has changed exactly 1000 ms after the first connect; the next
        // field asks the same another second on.
        bool enabled;
        bool enabledASecondLater;
    };
    std::vector<Case> cases{
        {"nothing happens", [] {}, true, true},
        {"the connection drops",
         [this] {
             // Auto-reconnect is off so that no new connection follows the drop. The expected
             // switch-on must therefore come from the first connection, which shows that a drop by
             // itself doesn't call it off.
             prefs_->setAutoReconnectOnConnectionDrop(false);
             control_->dropConnection();
         },
         true, true},
        {"the kill switch is turned off", [this] { prefs_->setEnableIKS(false); }, false, false},
        {"the user disconnects", [this] { manager_->disconnectVPN(); }, false, false},
        {"the connection drops and the user connects anew",
         [this] {
             prefs_->setAutoReconnectOnConnectionDrop(false);
             control_->dropConnection();
             settle();
             kelvosdk::KelvoCountry de;
             de.country = "DE";
             makeKelvo()->connectToCountry(de, LastConnection{}, true, nullptr);
         },
         false, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        prefs_->setEnableIKS(true);
        // The firewall manager is shared and outlives the fixture, so its last rule text may come
        // from the previous case. Writing one here gives a fixed text to compare with.
        kelvosdk::FirewallManager::shared().enableFirewall("", "",
                                                           nullptr);  // a known starting rule text
        settle();
        auto before = kelvosdk::FirewallManager::shared().lastRuleText();
        kelvosdk::KelvoCountry fr;
        fr.country = "FR";
        makeKelvo()->connectToCountry(fr, LastConnection{}, true, nullptr);
        settle();
        ASSERT_EQ(manager_->getCurrentVPNStatus(), 3);
        // Stopping at 999 ms and then moving 1 ms pins the delay to exactly one second: a shorter
        // one fails the check below, a longer one fails after the second step.
        loop_->advance(std::chrono::milliseconds(999));
        settle();
        EXPECT_EQ(kelvosdk::FirewallManager::shared().lastRuleText(), before);
        c.meanwhile();
        settle();
        loop_->advance(std::chrono::milliseconds(1));
        settle();
        auto after = kelvosdk::FirewallManager::shared().lastRuleText();
        EXPECT_EQ(after != before, c.enabled);
        if (c.enabled) {
            ASSERT_TRUE(after);
            EXPECT_THAT(*after, testing::HasSubstr("127.0.0.1"));
        }
        // The newer connection's own switch-on still comes, a second after its location.
        loop_->advance(std::chrono::seconds(1));
        settle();
        EXPECT_EQ(kelvosdk::FirewallManager::shared().lastRuleText() != before,
                  c.enabledASecondLater);
    }
}

TEST_F(StateListenerTest, ConnectedLocationPostsUpdateUIAndWithoutAddressStillArmsTheKillSwitch) {
    prefs_->setEnableIKS(false);
    kelvosdk::KelvoLocation location;
    location.ip = "127.0.0.9";
    control_->deliverConnectedLocation(location, std::nullopt);
    settle();
    auto updates = posted(StateListener::UpdateUI);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(text(updates[0].userInfo, "ip"), "127.0.0.9");
    // With the kill switch off, a location must not leave a timer behind. This is the contrast for
    // the last check, where one pending timer means the switch-on is armed.
    EXPECT_EQ(loop_->pendingCount(), 0u);

    prefs_->setEnableIKS(true);
    control_->deliverConnectedLocation(std::nullopt, std::nullopt);
    settle();
    updates = posted(StateListener::UpdateUI);
    ASSERT_EQ(updates.size(), 2u);
    // The update is posted even without a location, but with the key left out, not set to an empty
    // text.
    EXPECT_EQ(updates[1].userInfo.count("ip"), 0u);
    EXPECT_EQ(loop_->pendingCount(), 1u);
}

TEST_F(StateListenerTest, ExtensionResultsAreRecordedPerExtension) {
    struct Case {
        const char* name;
        std::string bundleId;
        kelvosdk::ExtensionManager::Outcome outcome;
        std::int64_t openVPN;
        std::int64_t wireGuard;
        std::int64_t openVPNError;
        // "true" and "false" are the bool carried by the notification and "none" is a notification
        // without an object. An empty list means nothing was posted.
        std::vector<std::string> objects;  // of each ExtensionStatusChanged, in order
    };
    using Result = kelvosdk::ExtensionManager::ExtensionManagerResult;
    // Completion stores 1, completion after a reboot 2, and failure 4 along with the error's own
    // code. A completed activation posts a notification without an object whichever bundle it was,
    // and for WireGuard one with true comes first. Bundle ids are compared with case: "WG" counts
    // as neither extension, so its statuses stay 0.
    std::vector<Case> cases{
        {"WireGuard completed",
         "com.korvexvpn.test.wg",
         Result::completed,
         0,
         1,
         0,
         {"true", "none"}},
        {"OpenVPN after reboot",
         "com.korvexvpn.test.tunnel",
         Result::willCompleteAfterReboot,
         2,
         0,
         0,
         {"false"}},
        {"OpenVPN failed",
         "com.korvexvpn.test.tunnel",
         foundation::Error("OSSystemExtensionErrorDomain", 8, std::string_view("failed")),
         4,
         0,
         8,
         {"false"}},
        {"approval, neither",
         "com.korvexvpn.test.other",
         kelvosdk::ExtensionManager::NeedsUserApproval{},
         0,
         0,
         0,
         {}},
        {"completed, neither", "com.korvexvpn.test.other", Result::completed, 0, 0, 0, {"none"}},
        {"completed, other case", "com.korvexvpn.test.WG", Result::completed, 0, 0, 0, {"none"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // The outcome has to be scripted before activate(), which is the call that consumes it.
        kelvosdk::ExtensionManager::shared().scriptOutcome(c.bundleId, c.outcome);
        kelvosdk::ExtensionManager::shared().activate(c.bundleId);
        settle();
        EXPECT_EQ(app_->openVPNSystemExtensionStatus(), c.openVPN);
        EXPECT_EQ(app_->wgSystemExtensionStatus(), c.wireGuard);
        EXPECT_EQ(app_->openVPNSystemExtensionErrorCode(), c.openVPNError);
        std::vector<std::string> objects;
        // An empty object is tested for before the cast, since any_cast on an empty std::any
        // throws.
        for (auto& n : posted(KelvoNotificationName::ExtensionStatusChanged))
            objects.push_back(!n.object.has_value()           ? "none"
                              : std::any_cast<bool>(n.object) ? "true"
                                                              : "false");
        EXPECT_EQ(objects, c.objects);
    }
}

}  // namespace
}  // namespace korvex
