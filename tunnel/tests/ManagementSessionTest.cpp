/*
 * Feeds a management session lines as openvpn writes them and checks what it gives out: commands,
 * events, errors, log lines and network settings. The lines are written in the test or taken from
 * recorded transcripts, and a recorder keeps each kind of output in a list of its own. Settings
 * work as a handshake: the session hands them out and holds later events until the test answers
 * with `configured`. `endOfStream` stands for openvpn closing the channel, after which the last
 * event is DISCONNECTED.
 */
#include "ManagementSession.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "openvpn/EngineError.h"
#include "ManagementMessage.h"
#include "netext/NetworkSettingsApplier.h"

namespace korvex {
namespace {

// Order is kept within a list but not between lists: a test can tell which command was sent last,
// but not whether it went out before a given event.
struct Recorder final : ManagementSession::Output {
    std::vector<std::string> sent;
    // Runs in step with `sent`: entry n tells whether command n was marked secret.
    std::vector<bool> secret;
    std::vector<int> holdWaits;
    std::vector<std::string> events;
    std::vector<foundation::Error> errors;
    std::vector<std::string> logs;
    std::vector<netext::PacketTunnelNetworkSettings> configured;
    std::vector<bool> awaiting;
    void awaitingPush(bool waiting) override { awaiting.push_back(waiting); }
    void send(const std::string& c, bool s) override { sent.push_back(c), secret.push_back(s); }
    void releaseHoldAfter(int seconds) override { holdWaits.push_back(seconds); }
    void event(const std::string& name, const std::string&) override { events.push_back(name); }
    void error(const foundation::Error& e) override { errors.push_back(e); }
    void log(const std::string& line) override { logs.push_back(line); }
    void configure(const netext::PacketTunnelNetworkSettings& s) override { configured.push_back(s); }
};

// The lines openvpn sent in a recorded session, in order.
std::vector<std::string> openvpnLines(const std::string& name) {
    std::ifstream in(std::string(KORVEX_TUNNEL_FIXTURES) + "/" + name + ".transcript");
    // A missing recording fails the test here but still returns an empty list, so later failures
    // in the same test may only follow from this one.
    EXPECT_TRUE(in) << name;
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        // Only lines with this mark came from openvpn; the rest of the transcript is skipped. The
        // mark is four characters long, so "12 >> >HOLD:x" has it at 2 and yields ">HOLD:x" from
        // position 6. The first mark counts, so one inside the text does no harm.
        auto at = line.find(" >> ");
        if (at != std::string::npos) lines.push_back(line.substr(at + 4));
    }
    return lines;
}

// Plays a whole recording, accepts each set of settings as soon as it appears and then ends the
// stream, all within the constructor. A test only reads `out` afterwards.
struct Replay {
    Recorder out;
    // Built on `out`, which therefore has to be declared above it.
    ManagementSession session{out, {"alice", "s3cret"}};
    explicit Replay(const std::string& name) {
        for (const auto& line : openvpnLines(name)) {
            session.receive(line);
            // Answers once for each new set. In udp1 the list grows to 1, 2 and 3 and is answered
            // at each step; without an answer, the events behind the settings would be held back
            // and the recording would seem to stop there.
            if (!out.configured.empty() && out.configured.size() > answered) {
                answered = out.configured.size();
                session.configured(std::nullopt);
            }
        }
        session.endOfStream();
    }
    // Number of settings already answered. It is set before the constructor's body runs, although
    // it is declared below it.
    std::size_t answered = 0;
};

using Events = std::vector<std::string>;

TEST(ManagementSessionTest, RecordedSessionsBecomeEngineEvents) {
    struct Row {
        const char* fixture;
        Events events;
        int fatalErrors;
        int configurations;
    };
    // The events of one plain connect. udp1 goes through it three times because it reconnects
    // twice, which is also why it expects three configurations.
    const Events connect = {"WAIT", "GET_CONFIG", "ASSIGN_IP", "ADD_ROUTES", "CONNECTED"};
    auto join = [](std::initializer_list<Events> parts) {
        Events all;
        for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    // The two failing recordings stop after GET_CONFIG: one fatal error, no settings, and still a
    // closing DISCONNECTED.
    const std::vector<Row> rows = {
        {"udp1", join({connect, {"RECONNECTING"}, connect, {"RECONNECTING"}, connect, {"DISCONNECTED"}}), 0, 3},
        {"authfail", {"WAIT", "GET_CONFIG", "DISCONNECTED"}, 1, 0},
        {"fatal1", {"WAIT", "GET_CONFIG", "DISCONNECTED"}, 1, 0},
        {"deferred",
         {"WAIT", "GET_CONFIG", "AUTH_PENDING", "GET_CONFIG", "ASSIGN_IP", "ADD_ROUTES", "CONNECTED", "DISCONNECTED"},
         0, 1},
        {"resolve", join({{"RESOLVE"}, connect, {"DISCONNECTED"}}), 0, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.fixture);
        Replay replay(row.fixture);
        EXPECT_EQ(replay.out.events, row.events);
        EXPECT_EQ(static_cast<int>(replay.out.errors.size()), row.fatalErrors);
        for (const auto& e : replay.out.errors) EXPECT_TRUE(isFatal(e));
        EXPECT_EQ(static_cast<int>(replay.out.configured.size()), row.configurations);
    }
}

TEST(ManagementSessionTest, FatalEndingsCarryTheEngineTextAndStatus) {
    struct Row {
        const char* fixture;
        EngineErrorCode code;
        const char* description;
        const char* status;
    };
    const std::vector<Row> rows = {
        {"authfail", EngineErrorCode::authenticationFailure, "Failed to establish connection with OpenVPN server.",
         "AUTH_FAILED"},
        {"fatal1", EngineErrorCode::engineFailure, "OpenVPN stopped with a fatal error.", nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.fixture);
        Replay replay(row.fixture);
        ASSERT_EQ(replay.out.errors.size(), 1u);
        const auto& error = replay.out.errors[0];
        EXPECT_EQ(error.code, static_cast<int>(row.code));
        EXPECT_EQ(error.localizedDescription(), row.description);
        // fatal1 names no status, so only its code and description are checked.
        if (row.status) {
            const auto* status = error.userInfo.at(std::string(EngineErrorMessageKey)).toText();
            ASSERT_TRUE(status);
            EXPECT_EQ(*status, row.status);
        }
    }
}

// openvpn would retry a handshake over a certificate it refused until the
// connect's time-out: the refusal ends the session as soon as it is logged.
TEST(ManagementSessionTest, ARefusedServerCertificateEndsTheSessionAtOnce) {
    // The same refusal can show up in the log in several wordings, and any one of these has to be
    // enough by itself.
    const std::vector<std::string> refusals = {
        "VERIFY ERROR: depth=0, error=unable to get local issuer certificate: CN=server, serial=1",
        "VERIFY X509NAME ERROR: CN=server, must be other.lab.test",
        "VERIFY KU ERROR",
        "TLS Error: --tls-verify/--peer-fingerprint certificate hash verification failed. (got certificate fingerprint: 4e:75)",
        "OpenSSL: error:0A000086:SSL routines::certificate verify failed",
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal);
        Recorder out;
        ManagementSession session(out, {"alice", "s3cret"});
        // The VERIFY OK line is there to show that the word VERIFY alone does not count as a
        // refusal.
        for (const auto& line : {">HOLD:Waiting for hold release:0", ">STATE:1797465570,WAIT,,,,,,",
                                 ">LOG:1797465570,,VERIFY OK: depth=1, CN=KorvexTestCA"})
            session.receive(line);
        EXPECT_TRUE(out.errors.empty()) << "an accepted certificate is no refusal";
        // The refusal comes twice with a general TLS error between, much as one failed handshake
        // logs several lines. Only the first may raise an error.
        session.receive(">LOG:1797465570,N," + refusal);
        session.receive(">LOG:1797465570,N,TLS_ERROR: BIO read tls_read_plaintext error");
        session.receive(">LOG:1797465570,N," + refusal);
        ASSERT_EQ(out.errors.size(), 1u) << "one error for the refusal";
        EXPECT_EQ(out.errors[0].code, static_cast<int>(EngineErrorCode::serverCertificateRefused));
        EXPECT_TRUE(isFatal(out.errors[0]));
        // Being last, the signal also shows that the session sent nothing more after it decided to
        // end.
        EXPECT_EQ(out.sent.back(), "signal SIGTERM");
        session.endOfStream();
        EXPECT_EQ(out.events.back(), "DISCONNECTED");
    }
}

// A hold that names no wait is answered with a release at once, while one with a wait is passed on
// as a number of seconds. Releasing the later holds at once would make openvpn reconnect without a
// pause.
TEST(ManagementSessionTest, TcpReconnectWaitsTheHoldBackoffInsteadOfReleasingAtOnce) {
    Replay replay("tcp1");
    EXPECT_EQ(replay.out.events.front(), "CONNECTING");
    EXPECT_FALSE(replay.out.holdWaits.empty());
    for (int wait : replay.out.holdWaits) EXPECT_GE(wait, 1);
    EXPECT_EQ(std::count(replay.out.sent.begin(), replay.out.sent.end(), "hold release"), 1)
        << "only the first hold (0 s) is released at once";
}

TEST(ManagementSessionTest, CredentialsGoOnlyOverTheChannelMarkedSecretAndQuoted) {
    Recorder out;
    // The name holds a quote and the password a backslash, the two characters that need escaping
    // between quotes: al"ice must be sent as al\"ice and p\w as p\\w.
    ManagementSession session(out, {"al\"ice", "p\\w"});
    session.receive(">HOLD:Waiting for hold release:0");
    session.receive(">PASSWORD:Need 'Auth' username/password");
    ASSERT_GE(out.sent.size(), 2u);
    EXPECT_EQ(out.sent[out.sent.size() - 2], "username \"Auth\" \"al\\\"ice\"");
    EXPECT_EQ(out.sent.back(), "password \"Auth\" \"p\\\\w\"");
    EXPECT_TRUE(out.secret.back());
    // The mark has to be selective: a session that marked all its commands as secret would pass
    // the line above and fail here.
    EXPECT_FALSE(out.secret.front());
}

TEST(ManagementSessionTest, EventsAfterPushedSettingsWaitUntilTheyAreApplied) {
    Recorder out;
    ManagementSession session(out, {"a", "b"});
    for (auto line : {">UPDOWN:UP", ">UPDOWN:ENV,dev=tun7", ">UPDOWN:ENV,ifconfig_local=10.8.0.2",
                      ">UPDOWN:ENV,ifconfig_netmask=255.255.255.0", ">UPDOWN:ENV,END",
                      ">STATE:1,CONNECTED,SUCCESS,10.8.0.2,10.99.0.1,1194,,"})
        session.receive(line);
    // CONNECTED was received, but its event is held back because nobody has confirmed the settings
    // yet. Passing it on now would report a working tunnel before its addresses and routes are in
    // place.
    EXPECT_TRUE(out.events.empty());
    ASSERT_EQ(out.configured.size(), 1u);
    session.configured(std::nullopt);
    EXPECT_EQ(out.events, Events{"CONNECTED"});
}

TEST(ManagementSessionTest, RefusedSettingsEndTheSessionWithAFatalError) {
    Recorder out;
    ManagementSession session(out, {"a", "b"});
    for (auto line : {">UPDOWN:UP", ">UPDOWN:ENV,dev=tun7", ">UPDOWN:ENV,END", ">STATE:1,CONNECTED,SUCCESS,,,,,"})
        session.receive(line);
    // CONNECTED is waiting behind the settings when they are refused. It must then be dropped, not
    // delivered late, so the list of events stays empty.
    session.configured(foundation::Error("netlink", 17, "File exists"));
    EXPECT_TRUE(out.events.empty());
    ASSERT_EQ(out.errors.size(), 1u);
    EXPECT_TRUE(isFatal(out.errors[0]));
    EXPECT_EQ(out.sent.back(), "signal SIGTERM");
}

// openvpn's environment is an engine's word: only the names the composer reads
// are kept, within bounds; a block past them is refused whole.
TEST(ManagementSessionTest, OnlyTheReadNamesOfTheEnvironmentAreKeptWithinBounds) {
    // Wraps the names in the lines that open and close a block; the session acts on a block only
    // as a whole.
    auto block = [](const std::vector<std::string>& env) {
        std::vector<std::string> lines = {">UPDOWN:UP"};
        for (const auto& e : env) lines.push_back(">UPDOWN:ENV," + e);
        lines.push_back(">UPDOWN:ENV,END");
        return lines;
    };
    const std::vector<std::string> base = {"dev=eth0", "ifconfig_local=10.8.0.2", "ifconfig_netmask=255.255.255.0",
                                           "route_vpn_gateway=10.8.0.1"};
    // Twenty thousand names that are not read come before the one route. The route must still be
    // found, so unread names may not use up the bounds.
    auto flood = base;
    for (int n = 0; n < 20000; ++n) flood.push_back("junk_" + std::to_string(n) + "=" + std::string(100, 'x'));
    flood.push_back("route_network_1=10.77.0.0");
    flood.push_back("route_netmask_1=255.255.0.0");
    auto tooManyRoutes = base;
    for (int n = 1; n <= 10000; ++n) {
        tooManyRoutes.push_back("route_network_" + std::to_string(n) + "=10." + std::to_string(n / 256) + "." +
                                std::to_string(n % 256) + ".0");
        tooManyRoutes.push_back("route_netmask_" + std::to_string(n) + "=255.255.255.0");
    }
    auto longValue = base;
    // One overlong value under a name that is read is enough to refuse the block, although the
    // rest of it is good.
    longValue.push_back("dns_search_domain_1=" + std::string(4096, 'a'));
    auto unread = base;
    // Neither the option number 65 nor the index written 01 is a name that is read. Both are
    // ignored and not refused, so this row is applied, without the DNS server and without the
    // route.
    unread.push_back("foreign_option_65=dhcp-option DNS 10.9.9.9");
    unread.push_back("route_network_01=10.1.0.0");

    struct Row {
        const char* name;
        std::vector<std::string> env;
        bool applied;
        std::size_t routes;
    };
    for (const auto& row : {Row{"a flood of other names", flood, true, 1}, Row{"10,000 routes", tooManyRoutes, false, 0},
                            Row{"a value past the bound", longValue, false, 0},
                            Row{"names past their bound or misspelt", unread, true, 0}}) {
        SCOPED_TRACE(row.name);
        Recorder out;
        ManagementSession session(out, {"a", "b"});
        for (const auto& line : block(row.env)) session.receive(line);
        // A refused block must leave no partial settings behind: the session reports the error and
        // ends, even though the base addresses were valid.
        if (!row.applied) {
            EXPECT_TRUE(out.configured.empty()) << "nothing reaches the network settings";
            ASSERT_EQ(out.errors.size(), 1u);
            EXPECT_EQ(out.errors[0].code, static_cast<int>(EngineErrorCode::networkSettingsFailure));
            EXPECT_EQ(out.sent.back(), "signal SIGTERM");
            continue;
        }
        ASSERT_EQ(out.configured.size(), 1u);
        const auto& s = out.configured[0];
        ASSERT_TRUE(s.ipv4Settings);
        EXPECT_EQ(s.ipv4Settings->includedRoutes.size(), row.routes);
        // No applied row holds a DNS entry that is read, so settings with DNS here would mean an
        // ignored name got through.
        EXPECT_FALSE(s.dnsSettings);
    }
}

TEST(ManagementSessionTest, RoutesHeldByAnotherTunnelEndTheSessionWithTheirOwnError) {
    Recorder out;
    ManagementSession session(out, {"a", "b"});
    for (auto line : {">UPDOWN:UP", ">UPDOWN:ENV,ifconfig_local=10.8.0.2", ">UPDOWN:ENV,END"}) session.receive(line);
    // The error goes in under the applier's domain and has to come out under the engine's, with a
    // code of its own, so that a caller can tell this case from other refused settings.
    session.configured(foundation::Error(std::string(netext::NetworkSettingsApplier::ErrorDomain),
                                         netext::NetworkSettingsApplier::RoutesInUse,
                                         "Another VPN connection on this computer already routes 10.234.0.0/24."));
    ASSERT_EQ(out.errors.size(), 1u);
    EXPECT_EQ(out.errors[0].domain, EngineErrorDomain);
    EXPECT_EQ(out.errors[0].code, static_cast<int>(EngineErrorCode::routesInUse));
    EXPECT_TRUE(isFatal(out.errors[0]));
    EXPECT_EQ(out.sent.back(), "signal SIGTERM");
}

TEST(ManagementSessionTest, LogLinesCarryingSecretsNeverReachTheLog) {
    // Replay signs in with the same name and password that are searched for here, so a session
    // that logged its own commands would be caught.
    Replay replay("udp1");
    for (const auto& line : replay.out.logs) {
        EXPECT_EQ(line.find("alice"), std::string::npos) << line;
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    }
    Recorder out;
    ManagementSession session(out, {"a", "b"});
    session.receive(">LOG:1,,PUSH: Received control message: 'PUSH_REPLY,route 10.0.0.0,auth-token SESS_ID_abc,ping 2'");
    ASSERT_EQ(out.logs.size(), 1u);
    EXPECT_EQ(out.logs[0].find("SESS_ID_abc"), std::string::npos);
    // The token is cut out of the line and the option after it stays, which shows that the line
    // was neither dropped nor cut off at the token.
    EXPECT_NE(out.logs[0].find("ping 2"), std::string::npos);
}

// openvpn asks for the settings (GET_CONFIG) when the server has not pushed them
// by itself; the engine times that request, unless the server said it is still
// checking the client (AUTH_PENDING), and stops once an answer or another state comes.
TEST(ManagementSessionTest, ARequestForTheSettingsIsTimedUntilTheServerAnswers) {
    struct Row {
        const char* what;
        std::vector<std::string> lines;
        // The calls to `awaitingPush` in order. A single true means the wait was still running
        // when the lines ended, and an empty list that it never began.
        std::vector<bool> awaiting;
    };
    const std::string requested = ">STATE:1797466354,GET_CONFIG,,,,,,";
    const std::string sent = ">LOG:1797466354,,SENT CONTROL [server]: 'PUSH_REQUEST' (status=1)";
    // In the first row the repeated PUSH_REQUEST lines must not start the wait again. A reply ends
    // it, and so does a reconnect, where no answer can come any more; either way one false is
    // reported, although more lines follow. AUTH_PENDING before the request keeps the wait from
    // starting.
    const std::vector<Row> rows = {
        {"unanswered", {">STATE:1,WAIT,,,,,,", ">STATE:1,AUTH,,,,,,", requested, sent, sent}, {true}},
        {"answered",
         {requested, sent, ">LOG:1797466360,,PUSH: Received control message: 'PUSH_REPLY,route-gateway 10.8.3.1'",
          ">STATE:1797466360,ASSIGN_IP,,10.8.3.2,,,,"},
         {true, false}},
        {"reconnecting", {requested, ">STATE:2,RECONNECTING,ping-restart,,,,,", ">STATE:2,WAIT,,,,,,"}, {true, false}},
        {"pending", {">STATE:1797466353,AUTH_PENDING,timeout 30,,,,,", requested, sent}, {}},
        {"pushed at once", openvpnLines("udp1"), {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Recorder out;
        ManagementSession session{out, {"alice", "s3cret"}};
        for (const auto& line : row.lines) session.receive(line);
        EXPECT_EQ(out.awaiting, row.awaiting);
    }
    EXPECT_TRUE(Replay("deferred").out.awaiting.empty());
}

TEST(ManagementSessionTest, ParserToleratesUnknownAndMalformedLines) {
    // Nothing is asserted about the results: the loop passes if parsing returns for each line
    // without throwing or crashing.
    for (auto line : {">NOTIFY:info,server-pushed-connection-reset,", ">STATE:", ">BYTECOUNT:x,y", ">HOLD:junk",
                      ">", "garbage", "", ">UPDOWN:ENV,novalue"}) {
        SCOPED_TRACE(line);
        auto m = ManagementMessage::parse(line);
        (void)m;
    }
    auto hold = ManagementMessage::parse(">HOLD:Waiting for hold release:4");
    ASSERT_TRUE(std::holds_alternative<ManagementMessage::Hold>(hold.kind));
    EXPECT_EQ(std::get<ManagementMessage::Hold>(hold.kind).waitSeconds, 4);
    // The line ends in a carriage return, which must not spoil the last number: "2616\r" still
    // reads as 2616.
    auto bytes = ManagementMessage::parse(">BYTECOUNT:2593,2616\r");
    EXPECT_EQ(std::get<ManagementMessage::ByteCount>(bytes.kind).out, 2616u);
}

}  // namespace
}  // namespace korvex
