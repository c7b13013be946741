/*
 * Runs a packet tunnel provider without a network, a real engine or real time: a fake host records
 * what the provider asks of the system, a scripted engine records what it is given, and a run loop
 * moves only when a test advances it. A test starts the provider through the fixture, whose
 * factory keeps the engine it builds, then speaks as the engine through its delegate and as the
 * app through JSON messages. Results are read from the records of host and engine and from the
 * collected start answers. The engine is built only after the configuration has passed its checks,
 * so `engine` can be used only after a good start.
 */
#include "KelvoPacketTunnelProvider.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>

#include "openvpn/EngineError.h"
#include "TunnelProviders.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/ManualRunLoop.h"
#include "notify/NotifyCenter.h"

namespace korvex {
namespace {

using netext::PacketTunnelNetworkSettings;
using Settings = std::optional<PacketTunnelNetworkSettings>;

// Records the provider's calls in the order they come and completes a settings request inside the
// call itself, so a test can check the outcome without running the loop for the host's sake.
struct FakeHost final : netext::ProviderHost {
    std::vector<std::pair<std::string, Settings>> applied;
    // Works once: the next settings request takes this error and leaves the field empty, so the
    // request after it succeeds again.
    std::optional<foundation::Error> failNext;
    std::vector<std::optional<foundation::Error>> cancelled;
    std::vector<bool> reasserting;
    // Stays empty until the provider asks for the process to end. The request is only recorded,
    // since a real exit would take the test run with it.
    std::optional<int> exitStatus;
    void applyTunnelNetworkSettings(const std::string& name, const Settings& s, SettingsCompletion done) override {
        applied.emplace_back(name, s);
        // The exchange empties `failNext` before the completion runs, so settings applied from
        // within that completion do not meet the same error again. The request itself was recorded
        // above, which means failed requests count in `applied` too.
        done(std::exchange(failNext, std::nullopt));
    }
    void cancelTunnel(const std::optional<foundation::Error>& e) override { cancelled.push_back(e); }
    void reassertingChanged(bool r) override { reasserting.push_back(r); }
    void exitProcess(int status) override { exitStatus = status; }
};

// Stores its input and raises no events by itself: after `connect` the provider hears nothing
// until a test calls `delegate`. That lets a test choose the exact order of events and errors.
struct ScriptedEngine final : OpenVPNEngine {
    explicit ScriptedEngine(OpenVPNEngineDelegate& d) : delegate(d) {}
    // Held by reference, so it is valid only as long as the object behind it. Tests that raise
    // events therefore keep the pointer returned by `start()` in a local, even where they do not
    // use it otherwise.
    OpenVPNEngineDelegate& delegate;
    std::optional<EngineConfiguration> configuration;
    std::optional<EngineCredentials> credentials;
    std::optional<foundation::Error> refuseConfiguration, refuseCredentials;
    int connects = 0, disconnects = 0;
    foundation::Expected<EngineEvaluation> applyConfiguration(const EngineConfiguration& c) override {
        // Stored before the refusal is considered, so what was offered can be inspected even when
        // the answer is an error.
        configuration = c;
        if (refuseConfiguration) return foundation::fail(*refuseConfiguration);
        return EngineEvaluation{};
    }
    foundation::Expected<void> provideCredentials(const EngineCredentials& c) override {
        credentials = c;
        if (refuseCredentials) return foundation::fail(*refuseCredentials);
        return {};
    }
    void connect(netext::PacketTunnelFlow& flow) override {
        ++connects;
        // The name set here is the one the host receives with later settings requests; the pause
        // test looks for it.
        flow.setInterfaceName("tun-test");
    }
    void disconnect() override { ++disconnects; }
};

// A failed archiving marks the test as failed but still returns empty data, because an ASSERT
// cannot be used in a function that returns a value.
foundation::Data archive(const foundation::ArchiveValue& root) {
    auto data = foundation::KeyedArchiver::archivedData(root);
    EXPECT_TRUE(data);
    return data ? *data : foundation::Data{};
}

// The two overloads convert in opposite directions: requests go from string to bytes, and replies
// come back from bytes to string.
foundation::Data text(std::string_view s) { return foundation::Data(s.begin(), s.end()); }
std::string text(const foundation::Data& d) { return std::string(d.begin(), d.end()); }

// The marker in the key block is what the logging test searches for, so the two have to change
// together.
const std::string profileText = "client\nremote 10.99.0.1 1194\n<key>\nPRIVATE-KEY-MATERIAL\n</key>\n";

// Passes all the provider's checks as it stands. Tests change one key of a copy, so that a
// different outcome can be put down to that key.
foundation::Dictionary goodConfiguration() {
    return {{"ovpn", text(profileText)},
            {"AppGroup", "group.korvex"},
            {"server", "10.99.0.1"},
            {"port", 1194},
            {"protocol", "udp"},
            {"credentials", archive(foundation::ArchiveDictionary{{"username", "alice"}, {"password", "s3cret-pw"}})}};
}

// The two variants differ only in DNS, so comparing against one of them tells which of two pushes
// was kept.
PacketTunnelNetworkSettings pushed(bool withDns) {
    PacketTunnelNetworkSettings s;
    s.tunnelRemoteAddress = "10.99.0.1";
    s.ipv4Settings = netext::IPv4Settings{{"10.8.0.2"}, {"255.255.255.0"}, {{"10.77.0.0", "255.255.255.0", ""}}, {}};
    if (withDns) s.dnsSettings = netext::DNSSettings{{"10.8.0.53"}, {"probe.test"}, {}};
    return s;
}

// One host and one loop serve all providers made in a test, and their records pile up across
// starts. `engine` is overwritten whenever the factory runs and so refers to the latest one built.
class KelvoPacketTunnelProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Work for the main queue goes to the manual loop from here on. It has to be installed
        // before a provider exists, or the tests could not control when its timers fire.
        foundation::DispatchQueue::installMainDriver(loop);
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/korvex-provider-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        runtime = pattern;
        // Each test gets a fresh directory, complete before its path is published in the
        // environment and before a provider or an observer is made.
        std::filesystem::create_directory(runtime + "/notify");
        ::setenv("KORVEX_RUNTIME_DIR", runtime.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("KORVEX_RUNTIME_DIR");
        std::filesystem::remove_all(runtime);
    }

    // Attaches the provider to the host but does not start it. A nullopt means no provider
    // configuration at all, which differs from an empty dictionary. The factory captures the
    // fixture, so the provider must not start an engine after the test has ended.
    std::shared_ptr<KelvoPacketTunnelProvider> makeProvider(std::optional<foundation::Dictionary> configuration) {
        // Runs when a start needs an engine, not when the provider is made. A start refused
        // earlier leaves `engine` untouched.
        auto provider = KelvoPacketTunnelProvider::make([this](OpenVPNEngineDelegate& d) {
            engine = std::make_shared<ScriptedEngine>(d);
            // Copied when the engine is built, so a test has to set the refusals before the start;
            // a later change reaches only the next engine.
            engine->refuseConfiguration = refuseConfiguration;
            engine->refuseCredentials = refuseCredentials;
            return engine;
        });
        provider->attach(host, {"com.korvex.tunnel", "10.99.0.1", std::move(configuration)});
        return provider;
    }

    // Starts a provider on the good configuration; the start answer lands in `started`.
    std::shared_ptr<KelvoPacketTunnelProvider> start(foundation::Dictionary configuration = goodConfiguration()) {
        auto provider = makeProvider(std::move(configuration));
        provider->startTunnel({}, [this](std::optional<foundation::Error> e) { started.push_back(e); });
        return provider;
    }

    std::string message(KelvoPacketTunnelProvider& provider, std::string_view json) {
        std::optional<std::string> reply;
        provider.handleAppMessage(text(json), [&](std::optional<foundation::Data> d) { reply = d ? text(*d) : "<none>"; });
        loop->runUntilIdle();
        return reply.value_or("<no reply>");
    }

    std::shared_ptr<foundation::ManualRunLoop> loop = std::make_shared<foundation::ManualRunLoop>();
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    std::shared_ptr<ScriptedEngine> engine;
    std::optional<foundation::Error> refuseConfiguration, refuseCredentials;
    // Holds one entry for each answer, in the order the answers came and not the order of the
    // starts. An entry without an error is a start that succeeded.
    std::vector<std::optional<foundation::Error>> started;
    std::string runtime;
};

// Each refusal must be the same plain error with an empty userInfo, so the answer does not tell
// which key was at fault.
TEST_F(KelvoPacketTunnelProviderTest, MalformedProviderConfigurationFailsWithCodeOneAndNeverTouchesTheEngine) {
    auto without = [](const char* key) {
        auto c = goodConfiguration();
        c.erase(key);
        return c;
    };
    // Like `without`, this changes a fresh copy, so no row inherits the damage of another.
    auto with = [](const char* key, foundation::Value v) {
        auto c = goodConfiguration();
        c[key] = std::move(v);
        return c;
    };
    struct Row {
        const char* name;
        std::optional<foundation::Dictionary> configuration;
    };
    // The rows cover missing keys, wrong types and values out of range. The server with a line
    // break would add a directive of its own if it were pasted into a profile, and 70000 is above
    // 65535, the highest port number.
    const std::vector<Row> rows = {
        {"no provider configuration", std::nullopt},
        {"no ovpn", without("ovpn")},
        {"ovpn as text", with("ovpn", "client")},
        {"no AppGroup", without("AppGroup")},
        {"AppGroup a number", with("AppGroup", 7)},
        {"no credentials", without("credentials")},
        {"credentials not an archive", with("credentials", text("alice:pw"))},
        {"credentials without password", with("credentials", archive(foundation::ArchiveDictionary{{"username", "alice"}}))},
        {"password a number", with("credentials", archive(foundation::ArchiveDictionary{{"username", "a"}, {"password", 5}}))},
        {"archive of an array", with("credentials", archive(foundation::ArchiveArray{"alice", "pw"}))},
        {"no server", without("server")},
        {"a server that is a line of profile", with("server", "10.99.0.1\nplugin /x.so")},
        {"a port that is text", with("port", "1194")},
        {"a port out of range", with("port", 70000)},
        {"a protocol openvpn spells", with("protocol", "tcp-client")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Dropped for each row, so that the null check at the end speaks about this row's start
        // and not an earlier one.
        engine.reset();
        std::optional<foundation::Error> answer;
        auto provider = makeProvider(row.configuration);
        provider->startTunnel({}, [&](std::optional<foundation::Error> e) { answer = e; });
        // Checked without running the loop: the refusal has to arrive inside `startTunnel`. As an
        // ASSERT, it leaves the whole test, so the rows after a failing one are not tried.
        ASSERT_TRUE(answer);
        EXPECT_EQ(*answer, configurationFailureError());
        EXPECT_TRUE(answer->userInfo.empty());
        EXPECT_EQ(engine, nullptr);
    }
}

// The time-out is taken only from an integer: 45 gives 45 seconds, while the text "45", the real
// number 45.5 and a missing key all fall back to 30. A wrong type here does not fail the start,
// unlike the keys in the test above.
TEST_F(KelvoPacketTunnelProviderTest, EngineConfigurationCarriesProfileCredentialsAndTimeout) {
    auto withTimeout = [](std::optional<foundation::Value> v) {
        auto c = goodConfiguration();
        if (v) c["openvpnTimeout"] = *v;
        return c;
    };
    struct Row {
        const char* name;
        std::optional<foundation::Value> timeout;
        int seconds;
    };
    for (const auto& row : std::vector<Row>{{"absent", std::nullopt, 30}, {"as text", foundation::Value("45"), 30},
                                            {"45", foundation::Value(45), 45}, {"real", foundation::Value(45.5), 30}}) {
        SCOPED_TRACE(row.name);
        auto provider = start(withTimeout(row.timeout));
        // Tests the pointer before the configuration behind it, because a refused start would
        // leave no engine to look at in the first row.
        ASSERT_TRUE(engine && engine->configuration);
        EXPECT_EQ(engine->configuration->connectionTimeoutSeconds, row.seconds);
        EXPECT_EQ(engine->configuration->content, profileText);
        EXPECT_EQ(engine->configuration->server.host, "10.99.0.1");
        EXPECT_EQ(engine->configuration->server.port, 1194);
        EXPECT_FALSE(engine->configuration->server.tcp);
        // Compared as a whole map, so an option added to the engine's list fails here until this
        // line is changed with it.
        EXPECT_EQ(engine->configuration->contentList, (std::map<std::string, std::string>{{"verb", "5"}}));
        EXPECT_TRUE(engine->configuration->forceAesCbcCiphersuites);
        EXPECT_EQ(engine->credentials->username, "alice");
        EXPECT_EQ(engine->credentials->password, "s3cret-pw");
        EXPECT_EQ(engine->connects, 1);
    }
    // Four starts have been made by now and no engine has raised an event, so not one of them may
    // have been answered.
    EXPECT_TRUE(started.empty()) << "the start is answered by the engine, not before";
}

// A refusal at either step must keep `connect` from being called, and the engine's error must
// reach the caller unchanged.
TEST_F(KelvoPacketTunnelProviderTest, EngineRefusalsAnswerTheStartWithTheEngineError) {
    refuseConfiguration = engineError(EngineErrorCode::configurationFailure, "Failed to apply OpenVPN configuration.", true);
    start();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(*started[0], *refuseConfiguration);
    EXPECT_EQ(engine->connects, 0);
    // Cleared so that only the credentials can be refused in the second start. That start builds a
    // new engine, so its count of connects begins at zero.
    refuseConfiguration.reset();
    refuseCredentials = engineError(EngineErrorCode::credentialsFailure, "bad credentials", true);
    start();
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(*started[1], *refuseCredentials);
    EXPECT_EQ(engine->connects, 0);
}

// One provider goes through the whole sequence, because the start's answer and the reasserting
// flag depend on the events that came before.
TEST_F(KelvoPacketTunnelProviderTest, EventsSetTheStateWordOnEveryConnection) {
    auto provider = start();
    // No event has arrived yet, so no state word follows the bar.
    EXPECT_EQ(message(*provider, R"({"action":"VPNSTATUS"})"), "success|");
    struct Step {
        const char* event;
        const char* word;
    };
    // A known name loses its underscore, as GET_CONFIG becomes GETCONFIG, while ADD_ROUTES, WARN
    // and AUTH_PENDING read DEFAULT, just as a name the provider does not know. The stretch from
    // RECONNECTING to the second CONNECTED is what exercises the reconnect.
    const std::vector<Step> steps = {
        {"RESOLVE", "RESOLVE"}, {"WAIT", "WAIT"}, {"CONNECTING", "CONNECTING"}, {"GET_CONFIG", "GETCONFIG"},
        {"ASSIGN_IP", "ASSIGNIP"}, {"ADD_ROUTES", "DEFAULT"}, {"CONNECTED", "CONNECTED"},
        {"RECONNECTING", "RECONNECTING"}, {"WAIT", "WAIT"}, {"GET_CONFIG", "GETCONFIG"}, {"ASSIGN_IP", "ASSIGNIP"},
        {"CONNECTED", "CONNECTED"}, {"WARN", "DEFAULT"}, {"AUTH_PENDING", "DEFAULT"}, {"INFO", "INFO"},
        {"PAUSE", "PAUSE"}, {"RESUME", "RESUME"}, {"SOMETHING_NEW", "DEFAULT"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.event);
        engine->delegate.handleEvent(step.event, "");
        EXPECT_EQ(provider->vpnStatusString(), step.word);
    }
    ASSERT_EQ(started.size(), 1u) << "only the first CONNECTED answers the start";
    EXPECT_FALSE(started[0]);
    // The run holds one reconnect, so the flag goes up once and down once. The first CONNECTED and
    // the states passed on the way back must add no calls.
    EXPECT_EQ(host->reasserting, (std::vector<bool>{true, false}));
    // The last argument makes the error non-fatal: the state word changes, but the tunnel is not
    // cancelled.
    engine->delegate.handleError(engineError(EngineErrorCode::engineFailure, "warning", false));
    EXPECT_EQ(provider->vpnStatusString(), "DEFAULT");
    EXPECT_TRUE(host->cancelled.empty());
}

// A failure has one outlet at a time: the start's answer while that is pending, and `cancelTunnel`
// once the start has been answered.
TEST_F(KelvoPacketTunnelProviderTest, FatalErrorsAndEngineDeathFailTheStartOrCancelTheTunnel) {
    auto fatal = engineError(EngineErrorCode::authenticationFailure, "Authentication failed.", true);
    struct Row {
        const char* name;
        bool connectFirst;
        bool fatalError;
        bool startFails;
        bool cancels;
    };
    for (const auto& row : std::vector<Row>{{"fatal before CONNECTED", false, true, true, false},
                                            {"fatal after CONNECTED", true, true, false, true},
                                            {"engine ends before CONNECTED", false, false, true, false},
                                            {"engine ends after CONNECTED", true, false, false, true}}) {
        SCOPED_TRACE(row.name);
        // Host and answers are shared by the rows, so they are emptied for the counts below to
        // belong to this row alone.
        started.clear();
        host->cancelled.clear();
        auto provider = start();
        if (row.connectFirst) engine->delegate.handleEvent("CONNECTED", "");
        if (row.fatalError) engine->delegate.handleError(fatal);
        // Sent in each row, also after a fatal error, which is how the rows with both check that
        // one ending is not reported twice.
        engine->delegate.handleEvent("DISCONNECTED", "");
        ASSERT_EQ(started.size(), 1u);
        EXPECT_EQ(started[0].has_value(), row.startFails);
        // When the engine ends without an error of its own, the start must still fail, but which
        // error it gets is left open here.
        if (row.fatalError && row.startFails) {
            EXPECT_EQ(*started[0], fatal);
        }
        ASSERT_EQ(host->cancelled.size(), row.cancels ? 1u : 0u) << "cancelled once, not twice";
        if (row.cancels) {
            // Holds for both cancelling rows: even an engine that ended without reporting an error
            // cancels the tunnel with a fatal one.
            EXPECT_TRUE(host->cancelled[0] && isFatal(*host->cancelled[0]));
        }
        // Nobody asked for a stop, so the provider must not end the process either.
        EXPECT_FALSE(host->exitStatus);
    }
}

// Both starts report into one vector and both stops into one counter, so the test checks that each
// call gets its answer, not which of the two is served first.
TEST_F(KelvoPacketTunnelProviderTest, ASecondPendingStartOrStopIsAnsweredNotDropped) {
    auto provider = start();
    provider->startTunnel({}, [this](std::optional<foundation::Error> e) { started.push_back(e); });
    ASSERT_EQ(started.size(), 1u);
    // One of the two starts is turned down at once with an error; the other stays pending until
    // the stop below.
    EXPECT_TRUE(started[0]);
    int stops = 0;
    provider->stopTunnel(netext::ProviderStopReason::userInitiated, [&] { ++stops; });
    ASSERT_EQ(started.size(), 2u) << "a start still pending at stop is answered";
    EXPECT_TRUE(started[1]);
    provider->stopTunnel(netext::ProviderStopReason::userInitiated, [&] { ++stops; });
    // One completion has run although the engine is still up. The other has to wait for
    // DISCONNECTED, and only then may the process be told to exit.
    EXPECT_EQ(stops, 1);
    engine->delegate.handleEvent("DISCONNECTED", "");
    EXPECT_EQ(stops, 2);
    EXPECT_EQ(host->exitStatus, 0);
}

TEST_F(KelvoPacketTunnelProviderTest, StopWaitsForTheEngineBoundedThenCompletesAndExitsWithZero) {
    for (bool engineAnswers : {true, false}) {
        SCOPED_TRACE(engineAnswers ? "engine disconnects" : "engine hangs");
        // A status left from the first pass would fail the check inside the second pass's
        // completion.
        host->exitStatus.reset();
        auto provider = start();
        engine->delegate.handleEvent("CONNECTED", "");
        bool stopped = false;
        provider->stopTunnel(netext::ProviderStopReason::userInitiated, [&] {
            stopped = true;
            // The order can only be seen from inside the completion: had the exit come first, the
            // status would already be set here.
            EXPECT_FALSE(host->exitStatus) << "completion before the process ends";
        });
        EXPECT_EQ(engine->disconnects, 1);
        EXPECT_FALSE(stopped);
        if (engineAnswers) {
            engine->delegate.handleEvent("DISCONNECTED", "");
            EXPECT_EQ(provider->vpnStatusString(), "DISCONNECTED");
        } else {
            // Stops half a second short of the grace period, where the stop must still be waiting.
            // The full second after it then ends half a second past the limit, so a period that is
            // too short or too long is noticed.
            loop->advance(std::chrono::duration<double>(KelvoPacketTunnelProvider::stopGracePeriod - 0.5));
            EXPECT_FALSE(stopped);
            loop->advance(std::chrono::seconds(1));
        }
        EXPECT_TRUE(stopped);
        EXPECT_EQ(host->exitStatus, 0);
        EXPECT_TRUE(host->cancelled.empty());
        // Lets timers due in the next five seconds run while this pass's provider still exists,
        // and with it `stopped`, which the completion holds by reference.
        loop->advance(std::chrono::seconds(5));
    }
}

// The rows run in order on one provider and depend on each other: RESUME is refused near the top,
// where nothing is paused, and accepted after the pauses further down.
TEST_F(KelvoPacketTunnelProviderTest, AppMessagesGetTheirExactReplies) {
    auto provider = start();
    engine->delegate.handleEvent("CONNECTED", "");
    struct Row {
        const char* request;
        const char* reply;
    };
    // Actions match in any mix of upper and lower case, but "status" is not a short form of
    // VPNSTATUS. An action that is missing or not text gets the same reply as a request that is
    // not an object. The time must be a number above zero and may have a fraction, such as 2.5;
    // 1e300 is refused as well.
    const std::vector<Row> rows = {
        {R"({"action":"VPNSTATUS"})", "success|connected"},
        {R"({"action":"status"})", "error|Invalid Action"},
        {R"({"act":"PAUSE"})", "error|Invalid JSON or missing 'action'"},
        {R"(["PAUSE"])", "error|Invalid JSON or missing 'action'"},
        {R"({"action":7})", "error|Invalid JSON or missing 'action'"},
        {R"({"action":"RESUME"})", "error|VPN is not paused, cannot resume"},
        {R"({"action":"PAUSE"})", "error|Invalid or missing 'time'"},
        {R"({"action":"PAUSE","time":0})", "error|Invalid or missing 'time'"},
        {R"({"action":"PAUSE","time":-5})", "error|Invalid or missing 'time'"},
        {R"({"action":"PAUSE","time":"10"})", "error|Invalid or missing 'time'"},
        {R"({"action":"PAUSE","time":true})", "error|Invalid or missing 'time'"},
        {R"({"action":"PAUSE","time":1e300})", "error|Invalid or missing 'time'"},
        {R"({"action":"pause","time":30})", "success|paused"},
        {R"({"action":"VPNSTATUS"})", "success|paused"},
        {R"({"action":"Pause","time":2.5})", "success|paused"},
        {R"({"action":"RESUME"})", "success|resumed"},
        {R"({"action":"vpnstatus"})", "success|connected"},
    };
    for (const auto& row : rows) EXPECT_EQ(message(*provider, row.request), row.reply) << row.request;
    // This is not JSON, and the parser's own wording follows the prefix. Only the prefix and the
    // presence of some text after it are checked, so a change of wording does not break the test.
    auto bad = message(*provider, "pause");
    EXPECT_TRUE(bad.starts_with("error|JSON Error: ")) << bad;
    EXPECT_GT(bad.size(), std::string("error|JSON Error: ").size());
    // Without a completion the action still runs.
    provider->handleAppMessage(text(R"({"action":"PAUSE","time":30})"), nullptr);
    loop->runUntilIdle();
    EXPECT_EQ(message(*provider, R"({"action":"VPNSTATUS"})"), "success|paused");
}

TEST_F(KelvoPacketTunnelProviderTest, PauseEmptiesTheTunnelAndTheTimerResumesWithTheLastRealSettings) {
    // The callback is treated as coming from another thread, hence the lock and the wait in real
    // time. These three are declared before the observer, so they are destroyed after it, as its
    // callback uses them by reference.
    std::mutex mutex;
    std::condition_variable heard;
    int resumed = 0;
    notify::NotifyCenter observer;
    // Registered before the provider starts, so the notice sent at the resume finds a listener.
    ASSERT_TRUE(observer.observe("RESUMED", [&](const std::string&) {
        std::lock_guard lock(mutex);
        ++resumed;
        heard.notify_all();
    }));

    auto provider = start();
    bool applied = false;
    engine->delegate.configureTunnel(pushed(true), [&](std::optional<foundation::Error> e) { applied = !e; });
    engine->delegate.configureTunnel(pushed(false), [](std::optional<foundation::Error>) {});
    engine->delegate.handleEvent("CONNECTED", "");
    ASSERT_TRUE(applied);
    EXPECT_EQ(provider->getStoredTunnelNetworkSettings(), pushed(false)) << "the last real settings, DNS or not";

    EXPECT_EQ(message(*provider, R"({"action":"PAUSE","time":30})"), "success|paused");
    // Two pushes and the pause make three requests to the host.
    ASSERT_EQ(host->applied.size(), 3u);
    EXPECT_EQ(host->applied.back().first, "tun-test");
    // A pause sends settings that hold no IPv4 part, not a nullopt; the nullopt is what a resume
    // sends when nothing was ever pushed.
    EXPECT_EQ(host->applied.back().second->tunnelRemoteAddress, "0.0.0.0");
    EXPECT_FALSE(host->applied.back().second->ipv4Settings);
    EXPECT_EQ(provider->getStoredTunnelNetworkSettings(), pushed(false)) << "the pause's empty settings are not stored";

    loop->advance(std::chrono::seconds(10));
    EXPECT_EQ(message(*provider, R"({"action":"PAUSE","time":5})"), "success|paused");
    // The clock now stands at 29 s, one second before the first pause ends. Had the second pause
    // set a new deadline, 10 + 5, the tunnel would have come back at 15 s and the count would be
    // four. The next two seconds pass the 30 s mark.
    loop->advance(std::chrono::seconds(19));
    EXPECT_EQ(host->applied.size(), 3u) << "a second pause keeps the first deadline";
    loop->advance(std::chrono::seconds(2));
    ASSERT_EQ(host->applied.size(), 4u);
    EXPECT_EQ(host->applied.back().second, pushed(false));
    EXPECT_EQ(provider->vpnStatusString(), "CONNECTED");
    std::unique_lock lock(mutex);
    // The predicate also covers a notice counted before the wait began. Five seconds is only the
    // limit for a failure; normally the wait ends as soon as the notice is in.
    EXPECT_TRUE(heard.wait_for(lock, std::chrono::seconds(5), [&] { return resumed == 1; }));
}

TEST_F(KelvoPacketTunnelProviderTest, ManualResumeCancelsTheTimerAndFailuresAreReported) {
    auto provider = start();
    engine->delegate.configureTunnel(pushed(true), [](std::optional<foundation::Error>) {});
    engine->delegate.handleEvent("CONNECTED", "");

    // Set after the pushed settings have gone through, because the very next request takes the
    // error, and here that has to be the pause's.
    host->failNext = foundation::Error("NEVPNErrorDomain", 5, "device busy");
    EXPECT_EQ(message(*provider, R"({"action":"PAUSE","time":30})"),
              "error|PauseVPN error: Failed to pause VPN: device busy");
    EXPECT_EQ(message(*provider, R"({"action":"VPNSTATUS"})"), "success|connected");
    EXPECT_EQ(message(*provider, R"({"action":"RESUME"})"), "error|VPN is not paused, cannot resume")
        << "a failed pause rolls the paused flag back";
    auto appliedBefore = host->applied.size();
    // Forty seconds are well past the thirty the pause asked for, so a timer left running would
    // have fired and added a request.
    loop->advance(std::chrono::seconds(40));
    EXPECT_EQ(host->applied.size(), appliedBefore) << "and cancels its timer";

    EXPECT_EQ(message(*provider, R"({"action":"PAUSE","time":30})"), "success|paused");
    host->failNext = foundation::Error("NEVPNErrorDomain", 5, "device gone");
    EXPECT_EQ(message(*provider, R"({"action":"RESUME"})"),
              "error|ResumeVPN error: Failed to resume VPN with error: device gone");
    EXPECT_EQ(message(*provider, R"({"action":"VPNSTATUS"})"), "success|paused")
        << "only a resume that succeeded says connected";
    // After the failed resume the state is still paused, yet no second attempt follows: the thirty
    // seconds run out within these forty and the count stays the same.
    appliedBefore = host->applied.size();
    loop->advance(std::chrono::seconds(40));
    EXPECT_EQ(host->applied.size(), appliedBefore);
}

TEST_F(KelvoPacketTunnelProviderTest, EachPauseAndResumeOutcomeIsLogged) {
    auto provider = start();
    engine->delegate.handleEvent("CONNECTED", "");
    struct Row {
        const char* request;
        std::optional<const char*> failure;
        const char* logged;
        const char* notLogged;
    };
    // The order matters. The failed pause in the third row leaves the tunnel running, so the
    // fourth can pause it, which in turn gives the last row something to resume.
    const std::vector<Row> rows = {
        {R"({"action":"PAUSE","time":30})", std::nullopt, "VPN paused successfully", "Failed to pause VPN"},
        {R"({"action":"RESUME"})", std::nullopt, "VPN resumed successfully", "Failed to resume VPN"},
        {R"({"action":"PAUSE","time":30})", "device busy", "Failed to pause VPN: device busy", "VPN paused successfully"},
        {R"({"action":"PAUSE","time":30})", std::nullopt, "VPN paused successfully", "Failed to pause VPN"},
        {R"({"action":"RESUME"})", "device gone", "Failed to resume VPN with error: device gone", "VPN resumed successfully"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.request);
        // A new capture for each row, so a line from an earlier row can neither satisfy nor break
        // this row's checks.
        foundation::LogCapture capture;
        if (row.failure) host->failNext = foundation::Error("NEVPNErrorDomain", 5, *row.failure);
        message(*provider, row.request);
        EXPECT_TRUE(capture.contains(row.logged));
        EXPECT_FALSE(capture.contains(row.notLogged));
    }
}

// A pause works before CONNECTED and before any settings were pushed. With nothing stored to
// restore, the resume gives the host a nullopt.
TEST_F(KelvoPacketTunnelProviderTest, ResumeBeforeAnySettingsClearsTheTunnel) {
    auto provider = start();
    EXPECT_EQ(message(*provider, R"({"action":"PAUSE","time":30})"), "success|paused");
    EXPECT_EQ(message(*provider, R"({"action":"RESUME"})"), "success|resumed");
    EXPECT_FALSE(host->applied.back().second);
}

TEST_F(KelvoPacketTunnelProviderTest, SettingsCaptureIsInstalledOnceForTheProcess) {
    // The starts come first so that a capture is in place even when this test runs alone; the call
    // below must then report that it installed nothing.
    start();
    start();
    EXPECT_FALSE(netext::PacketTunnelProvider::installSettingsCapture([](auto&, const auto&) {}));
}

TEST_F(KelvoPacketTunnelProviderTest, NeitherCredentialsNorProfileAreLogged) {
    // Opened before the start, so that lines logged while the configuration and the credentials
    // are read are searched too.
    foundation::LogCapture capture;
    auto provider = start();
    engine->delegate.handleLog("PUSH: Received control message");
    engine->delegate.handleError(engineError(EngineErrorCode::authenticationFailure, "Authentication failed.", true));
    // Shows that the capture works. Without it the loop below would also pass on an empty list.
    EXPECT_TRUE(capture.contains("OpenVPN PUSH: Received control message"));
    for (const auto& line : capture.lines()) {
        EXPECT_EQ(line.find("s3cret-pw"), std::string::npos) << line;
        EXPECT_EQ(line.find("alice"), std::string::npos) << line;
        EXPECT_EQ(line.find("PRIVATE-KEY-MATERIAL"), std::string::npos) << line;
    }
}

// The tunnel program serves the three classes the app names and no other: a
// start naming the base class's echoing subclass, or anything else, gets no provider.
TEST_F(KelvoPacketTunnelProviderTest, OnlyTheAppsThreeProviderClassesAreServed) {
    OpenVPNEngineFactory engines = [this](OpenVPNEngineDelegate& d) {
        engine = std::make_shared<ScriptedEngine>(d);
        return engine;
    };
    const std::pair<const char*, bool> rows[] = {
        {"KelvoPacketTunnelProvider", true}, {"KelvoWireGuardTunnelProvider", true}, {"KelvoIkeTunnelProvider", true},
        {"PacketTunnelProvider", false},     {"", false},                             {"NEPacketTunnelProvider", false},
    };
    for (const auto& [className, served] : rows) {
        SCOPED_TRACE(className);
        // Only whether a provider comes back is checked; none is attached or started, so no
        // configuration is needed.
        EXPECT_EQ(makeTunnelProvider(className, engines) != nullptr, served);
    }
}

}  // namespace
}  // namespace korvex
