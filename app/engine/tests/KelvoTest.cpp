/*
 * Drives the engine's Kelvo facade against a scripted SDK and checks what it leaves behind: the
 * installed state listener, stored preferences, posted notifications and tracked events. Most
 * steps follow one path: control_ is given an answer or a state, a Kelvo call or SDK state change
 * sets off the work, and settle() runs it before results are read. The SDK manager, the current
 * StateListener and the standard preferences are shared beyond a single Kelvo object, so tests
 * that loop over cases put them back to a known state first. Pure value conversions are checked
 * without the fixture.
 */
#include "engine/Kelvo.h"

#include <thread>

#include "EngineFixture.h"
#include "engine/StateListener.h"
#include "foundation/UserDefaultsCoding.h"

namespace korvex {
namespace {

using test::record;

class KelvoTest : public test::EngineFixture {
protected:
    // Wires a fresh Kelvo to the fixture's manager_, so what a test scripts through control_ is
    // what this object receives. The caller owns the result, and its preferences are the standard
    // ones, which lets a test seed and read them through the object's own members.
    std::shared_ptr<Kelvo> makeKelvo() {
        auto fetcher = std::make_shared<KelvoDataFetcher>(PreservedPreferences::makeStandard(),
                                                          AppPreferences::makeStandard(), manager_, ErrorSender{},
                                                          KorvexVPNService::makeEventTracker(), User::makeStandard());
        return KorvexVPNService::makeKelvo(manager_, ErrorSender{}, fetcher, User::makeStandard(),
                                           AppPreferences::makeStandard(), KorvexVPNService::makeEventTracker(),
                                           PreservedPreferences::makeStandard(), nullptr);
    }
};

TEST_F(KelvoTest, InitializeSDKTwiceLeavesOneDelegate) {
    writeSecrets({{"sdkSecretKey", "9eebce61be952fb9113e43b745716c8247d55888"}});
    auto user = User::makeStandard();
    Kelvo::initializeSDK(user);
    // Held weakly so that the test does not keep the first listener alive. A shared pointer here
    // would make the expired() check below fail even when the second set-up let go of the old
    // listener.
    std::weak_ptr<StateListener> first = StateListener::current();
    Kelvo::initializeSDK(user);
    settle();
    auto second = StateListener::current();
    ASSERT_TRUE(second);
    EXPECT_TRUE(first.expired());
    // The VPN manager and the extension manager each keep a delegate, and both have to follow the
    // replacement; otherwise one of them would still point at the listener that is gone.
    EXPECT_EQ(manager_->delegate(), second);
    EXPECT_EQ(kelvosdk::ExtensionManager::shared().delegate(), second);
    auto configuration = manager_->configuration();
    EXPECT_EQ(configuration.secretKey, "9eebce61be952fb9113e43b745716c8247d55888");
    EXPECT_EQ(configuration.tunnelProviderBundleIdentifier, "com.korvexvpn.test.tunnel");
    EXPECT_EQ(configuration.appGroupIdentifier, "group.com.korvexvpn.test");
    EXPECT_EQ(configuration.wireGuardTunnelProviderBundleIdentifier, "com.korvexvpn.test.wg");
    EXPECT_TRUE(configuration.enableVPNLogs && configuration.persistVPNDetails);
    // Set-up ran twice, yet one entry is expected, so the exclusion list must be replaced on each
    // run and not appended to.
    ASSERT_EQ(manager_->excludeProtocols().size(), 1u);
    EXPECT_EQ(manager_->excludeProtocols()[0].protocol, "TCP");
}

TEST_F(KelvoTest, SetUpRacingOnTwoThreadsLeavesTheSlotListenerAsDelegate) {
    auto user = User::makeStandard();
    // One round may well run the two calls one after the other, so the race is repeated to give
    // them more chances to overlap.
    for (int round = 0; round < 20; ++round) {
        std::thread other([&] { Kelvo::initializeSDK(user); });
        Kelvo::initializeSDK(user);
        // Both set-ups must have returned before the comparison. Which thread wins is left open;
        // what counts is that the delegate and the current listener come from the same winner.
        other.join();
        EXPECT_EQ(manager_->delegate(), StateListener::current());
    }
}

TEST_F(KelvoTest, SetUpFromInsideACallbackKeepsTheRunningListenerAlive) {
    auto user = User::makeStandard();
    Kelvo::initializeSDK(user);
    settle();
    auto listener = StateListener::current();
    std::weak_ptr<StateListener> weak = listener;
    std::atomic<bool> aliveAfterSetUp = false;
    // The callback captures the weak pointer because it is stored in the listener itself: a shared
    // capture would form a cycle and the listener could never expire. Replacing the current
    // listener from in here must not destroy the object whose callback is running, since the
    // captured values used on the next line live inside it.
    listener->stateChanged = [weak, &aliveAfterSetUp, user](std::int64_t) {
        Kelvo::initializeSDK(user);
        aliveAfterSetUp = !weak.expired();
    };
    // Drops the test's own reference, so that during the callback the listener is kept alive by
    // the engine or the SDK and not by this test.
    listener.reset();
    control_->setState(kelvosdk::KelvoVPNState::Connecting);
    settle();
    EXPECT_TRUE(aliveAfterSetUp);
    // Once the callback has returned, nothing may hold on to the replaced listener.
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(manager_->delegate(), StateListener::current());
}

TEST_F(KelvoTest, CredentialOnlyWhenSignedInWithNameAndKeychainPassword) {
    struct Case {
        bool loggedIn;
        std::optional<std::string> username;
        std::optional<std::string> password;
        bool handedOver;
    };
    // The first row meets all conditions and the others each take one away: signed in, user name,
    // password. A failing row therefore points at the one condition that was ignored.
    std::vector<Case> cases{
        {true, "vpnuser", "pw", true},
        {false, "vpnuser", "pw", false},
        {true, std::nullopt, "pw", false},
        {true, "vpnuser", std::nullopt, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.username.value_or("-") + (c.loggedIn ? " in" : " out"));
        // A credential handed over in an earlier case would otherwise still be there. The manager
        // and its control are fetched again after the reset, so that they belong to the fresh SDK
        // state.
        kelvosdk::KelvoControl::reset();
        kelvosdk::KelvoControl::simulateDials();
        manager_ = kelvosdk::KelvoManager::sharedInstanceWithKelvoConfiguration({});
        control_ = std::make_unique<kelvosdk::KelvoControl>(manager_);
        kelvosdk::KelvoLocation location;
        location.country = kelvosdk::KelvoCountry{};
        location.country->country = "DE";
        location.country->name = "Germany";
        control_->answerRecommendedLocation(location);
        // The first case stores a recommended server. Without clearing it, the signed-out case
        // that follows would find a record it did not cause.
        AppPreferences::makeStandard().setRecommendedServer(nullptr);

        auto user = User::makeStandard();
        user.setLoggedIn(c.loggedIn);
        user.setVpnUsername(c.username);
        user.setVpnPassword(c.password);
        Kelvo::initializeSDK(user);
        settle();
        EXPECT_EQ(control_->hasCredential(), c.handedOver);
        if (c.handedOver) {
            EXPECT_EQ(control_->credentialUsername(), "vpnuser");
        }
        // The scripted location is the same in all cases, so a stored recommendation shows that
        // the location request follows the credential: no credential, no recommendation.
        EXPECT_EQ(AppPreferences::makeStandard().recommendedServer() != nullptr, c.handedOver);
    }
}

TEST_F(KelvoTest, RecommendedLocationOutcomes) {
    // The fixed id 42 matches the favourite stored below, which is how the city case can expect
    // its record to be marked as a favourite.
    auto city = [](std::optional<std::string> name, std::optional<std::string> country) {
        kelvosdk::KelvoLocation l;
        l.city = kelvosdk::KelvoCity{42, name, country, std::nullopt, 0};
        return l;
    };
    auto country = [](std::optional<std::string> code, std::optional<std::string> name) {
        kelvosdk::KelvoLocation l;
        l.country = kelvosdk::KelvoCountry{};
        l.country->country = code;
        l.country->name = name;
        return l;
    };
    struct Case {
        const char* name;
        std::function<void(kelvosdk::KelvoControl&)> script;
        // nullopt: left as it was; "": cleared; else the stored record's id.
        std::optional<std::string> stored;
        // Compared only when a record is expected, so rows that clear the store or leave it alone
        // can keep the default.
        ServerType type = ServerType::Country;
        bool succeed = false;
        std::size_t posts = 1;
    };
    // There are three kinds of outcome. An answer that cannot name a place clears the stored
    // server and still posts once, a complete answer replaces it and posts once, and a failure
    // keeps the old server and posts nothing.
    std::vector<Case> cases{
        {"nil location", [](auto& c) { c.answerRecommendedLocation(std::nullopt); }, ""},
        {"city without country", [&](auto& c) { c.answerRecommendedLocation(city("Paris", std::nullopt)); }, ""},
        {"city without name", [&](auto& c) { c.answerRecommendedLocation(city(std::nullopt, "FR")); }, ""},
        {"country without name", [&](auto& c) { c.answerRecommendedLocation(country("DE", std::nullopt)); }, ""},
        {"neither", [](auto& c) { c.answerRecommendedLocation(kelvosdk::KelvoLocation{}); }, ""},
        {"city", [&](auto& c) { c.answerRecommendedLocation(city("Paris", "FR")); }, "42", ServerType::City, true},
        {"country", [&](auto& c) { c.answerRecommendedLocation(country("DE", "Germany")); }, "DE", ServerType::Country,
         true},
        {"sdk error", [](auto& c) { c.failRecommendedLocation(foundation::Error("KelvoSDK", 9, "x")); }, std::nullopt,
         ServerType::Country, false, 0},
        {"sdk failure without error", [](auto& c) { c.failRecommendedLocation(std::nullopt); }, std::nullopt,
         ServerType::Country, false, 0},
    };
    auto kelvo = makeKelvo();
    kelvo->kelvoDataFetcher->preservedPreferences.setFavorites({record("42", "Paris", ServerType::City, "FR")});
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto before = record("US", "United States");
        // Every case starts from the same US record, which makes 'left as it was' distinguishable
        // from 'cleared'. Notifications are cleared after this write, so the count covers the
        // refresh alone.
        kelvo->appPreference.setRecommendedServer(before);
        clearPosted();
        // Tracked events pile up over the cases, so the check is for one more than before and not
        // for a fixed total.
        auto eventsBefore = tracking_->tracked("app_recommended_location_response").size();
        c.script(*control_);
        kelvo->refreshRecommendedLocation();
        settle();
        auto stored = kelvo->appPreference.recommendedServer();
        if (!c.stored) {
            ASSERT_TRUE(stored);
            EXPECT_EQ(stored->id, "US");
        } else if (c.stored->empty()) {
            EXPECT_FALSE(stored);
            ASSERT_EQ(posted("KelvoRecommendedServerUpdated").size(), 1u);
            // Clearing is announced too, but with an empty object, so observers can tell that
            // there is no recommendation any more.
            EXPECT_FALSE(posted("KelvoRecommendedServerUpdated")[0].object.has_value());
        } else {
            ASSERT_TRUE(stored);
            EXPECT_EQ(stored->id, *c.stored);
            EXPECT_EQ(stored->type, c.type);
            // Only city 42 is among the favourites, so the flag must be true for the city record
            // and false for the country record.
            EXPECT_EQ(stored->favorite, c.type == ServerType::City);
            if (c.type == ServerType::City) {
                EXPECT_EQ(stored->code, "FR");
            }
        }
        EXPECT_EQ(posted("KelvoRecommendedServerUpdated").size(), c.posts);
        auto events = tracking_->tracked("app_recommended_location_response");
        // Must be fatal, because the next line reads the last event. A failed request is tracked
        // as well, with succeed set to false.
        ASSERT_EQ(events.size(), eventsBefore + 1);
        EXPECT_EQ(events.back().properties["succeed"], foundation::Value(c.succeed));
        // An answer left in the script could otherwise be served to the next case.
        control_->clearScripts();
    }

    // While connected, a refresh must leave the stored server alone. The scripted empty answer is
    // the one that cleared the record in the 'nil location' case, so a surviving US record shows
    // the difference made by the state.
    control_->setState(kelvosdk::KelvoVPNState::Connected);
    settle();
    kelvo->appPreference.setRecommendedServer(record("US", "United States"));
    control_->answerRecommendedLocation(std::nullopt);
    kelvo->refreshRecommendedLocation();
    settle();
    EXPECT_EQ(kelvo->appPreference.recommendedServer()->id, "US");
}

TEST_F(KelvoTest, ConnectionInfoWithAndWithoutDetails) {
    auto kelvo = makeKelvo();
    defaults_->set("AppPreference.onGoingConnectionId", "812.5").value();
    kelvo->preservedPreferences.setAutomaticProtocol(true);
    auto info = kelvo->connectionInfo();
    EXPECT_EQ(info.state, KelvoConnectionState::Disconnected);
    // Empty although automatic protocol is switched on: without connection details no protocol is
    // reported.
    EXPECT_EQ(info.selectedProtocol, "");
    EXPECT_EQ(info.connectedTo, "");
    EXPECT_EQ(info.connectionId, "812.5");
    EXPECT_EQ(info.quantumResistentServer, false);

    kelvosdk::KelvoConnectionDetails details;
    details.city = kelvosdk::KelvoCity{1, "Zurich", "CH", std::nullopt, 0};
    details.country = "Switzerland";
    details.serverIp = "127.0.0.9";
    details.protocol = kelvosdk::KelvoProtocol("UDP");
    details.isDialedWithQuantumResistantServer = true;
    control_->setConnectionDetails(details);
    control_->setState(kelvosdk::KelvoVPNState::Connecting);
    settle();
    info = kelvo->connectionInfo();
    EXPECT_EQ(info.state, KelvoConnectionState::Connecting);
    // The city's name and its own country code win over the country name in the details, so this
    // reads 'Zurich, CH' and not 'Switzerland'.
    EXPECT_EQ(info.connectedTo, "Zurich, CH");
    EXPECT_EQ(info.connectedIp, "127.0.0.9");
    EXPECT_FALSE(info.connectionDns);
    // The preference and the protocol in use are reported apart: automatic selection shows as
    // 'Automatic', while the dialled protocol comes from the details as 'UDP'.
    EXPECT_EQ(info.selectedProtocol, "Automatic");
    EXPECT_EQ(info.dialedProtocol, "UDP");
    EXPECT_EQ(info.quantumResistentServer, true);

    // A city without a name cannot form the 'city, code' text, so the country name from the
    // details takes its place.
    details.city->name.reset();
    control_->setConnectionDetails(details);
    // 5 is cast in because it has to fall back to Disconnected; the conversion itself is checked
    // again in the value test below.
    control_->setState(static_cast<kelvosdk::KelvoVPNState>(5));
    settle();
    info = kelvo->connectionInfo();
    EXPECT_EQ(info.connectedTo, "Switzerland");
    EXPECT_EQ(info.state, KelvoConnectionState::Disconnected);
}

TEST(KelvoValuesTest, ByteCountsScaleByPowersOf1024) {
    using S = Kelvo::ScaledCount;
    // Each count is scaled on its own and paired with its power of 1024. 1023 is below the first
    // step and stays 1023 at power 0, while 1024 becomes 1 at power 1.
    EXPECT_EQ(Kelvo::formatByteCount(1023, 1024), std::make_pair(S{1023.0, 0}, S{1.0, 1}));
    EXPECT_EQ(Kelvo::formatByteCount(1048576, 1099511627776).first, (S{1.0, 2}));
    EXPECT_EQ(Kelvo::formatByteCount(1048576, 1099511627776).second, (S{1.0, 4}));
    // 1649267441664 is 1.5 times 1024 to the fourth, so the fraction has to survive the scaling.
    EXPECT_EQ(Kelvo::formatByteCount(0, 1649267441664).second, (S{1.5, 4}));
    EXPECT_EQ(connectionStateFromSDKStatus(5), KelvoConnectionState::Disconnected);
    EXPECT_EQ(connectionStateFromSDKStatus(2), KelvoConnectionState::Connecting);
    EXPECT_EQ(connectionStateFromSDKStatus(3), KelvoConnectionState::Connected);
    // Converting a raw engine state is strict: an unknown number gives no value, unlike the SDK
    // status conversion, which falls back to Disconnected.
    EXPECT_FALSE(connectionStateFromRaw(7));
}

TEST_F(KelvoTest, KillSwitchStatusAnswersOnTheMainQueue) {
    ::setenv("KORVEX_RUNTIME_DIR", dir_.c_str(), 1);  // no helper listens here
    kelvosdk::FirewallManager::shared().setOptions({});
    auto kelvo = makeKelvo();
    std::optional<bool> answer;
    std::thread::id thread;
    kelvo->isKillSwitchActive([&](bool value) {
        answer = value;
        thread = std::this_thread::get_id();
    });
    // Finishes the SDK's side without running the main loop. An answer seen right after this would
    // have been delivered on the wrong thread.
    ASSERT_TRUE(kelvosdk::KelvoControl::drain());
    EXPECT_FALSE(answer);  // waits for the main queue
    loop_->runUntilIdle();
    // The optional matters here: an empty one does not equal false, so a callback that never ran
    // fails the check too.
    EXPECT_EQ(answer, false);
    EXPECT_EQ(thread, std::this_thread::get_id());
    ::unsetenv("KORVEX_RUNTIME_DIR");
}

TEST_F(KelvoTest, ConnectedLocationRewritesTheLastConnection) {
    auto kelvo = makeKelvo();
    // The stored server and the reported one differ on purpose. Place and NAS identifier must come
    // from the new answer, while the latency of 12, which the SDK location does not carry, must be
    // kept from the old record.
    LastConnection last;
    auto stored = record("FR", "France");
    stored->latency = 12;
    last.server = stored;
    last.nasIdentifier = "nas-1";
    kelvo->appPreference.setLastConnection(last);
    kelvosdk::KelvoLocation location;
    location.ip = "127.0.0.4";
    location.country = kelvosdk::KelvoCountry{};
    location.country->country = "DE";
    location.country->name = "Germany";
    location.server = kelvosdk::KelvoServer{"nas-2"};
    control_->answerConnectedLocation(location);
    std::optional<foundation::Expected<Kelvo::ConnectedInfo>> answer;
    kelvo->getConnectedLocation([&](auto result) { answer = result; });
    settle();
    // Checks both layers, that the callback ran and that it brought a value, before the double
    // dereference below.
    ASSERT_TRUE(answer && *answer);
    EXPECT_EQ(**answer, (Kelvo::ConnectedInfo{"Germany", "DE", "127.0.0.4"}));
    auto rewritten = kelvo->appPreference.lastConnection();
    EXPECT_EQ(rewritten->server->id, "DE");
    EXPECT_EQ(rewritten->server->latency, 12);
    EXPECT_EQ(rewritten->nasIdentifier, "nas-2");
    EXPECT_EQ(tracking_->tracked("app_detect_ip_mismatch").size(), 1u);

    // A failure that carries no SDK error must still reach the caller as an error, here with code
    // 4010. If the callback did not run, answer would still hold the earlier success and the check
    // after settle() would fail.
    control_->failConnectedLocation(std::nullopt);
    kelvo->getConnectedLocation([&](auto result) { answer = result; });
    settle();
    ASSERT_FALSE(*answer);
    EXPECT_EQ(answer->error().code, 4010);
}

}  // namespace
}  // namespace korvex
