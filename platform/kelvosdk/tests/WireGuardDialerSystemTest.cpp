/*
 * Drives the WireGuard dialer end to end against a running server in the lab and checks what it
 * leaves on the client: devices, routes, resolver, keychain entries and firewall rules. A test
 * adjusts settings_ or server_, calls connect(), waits for a named delegate event with heard(),
 * then inspects the client from outside the dialer. The backend's request handler reads server_
 * under mutex_, so the tests here take that lock to change it. Event counts passed to heard() are
 * cumulative for one delegate, and settings must be changed before connect(), which builds the
 * dialer from them.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <chrono>
#include <mutex>

#include "ConnectAs.h"
#include "WireGuardLabTest.h"
#include "netext/EngineIdentity.h"
#include "kelvosdk/FirewallManager.h"

namespace kelvosdk {
namespace {

using namespace std::chrono_literals;

// Registered during static initialization, before the tests run; googletest takes ownership of the
// raw pointer and deletes it.
const auto* labEnvironment = ::testing::AddGlobalTestEnvironment(new support::VpnLabEnvironment);

using WireGuardDialerSystemTest = WireGuardLabTest;

// Follows one tunnel through its whole life. The status reads 3 while connected, 4 while redialing
// and 1 once disconnected, and the delegate events are the points at which each value is checked.
TEST_F(WireGuardDialerSystemTest, ConnectsAtTheHandshakeCountsTrafficRedialsAndDisconnects) {
    connect();
    ASSERT_TRUE(heard("connect")) << "the first handshake reaches Connected";
    EXPECT_EQ(manager_->getCurrentVPNStatus(), 3);
    EXPECT_EQ(manager_->kelvoConnectionDetails()->serverIp, support::VpnLab::ServerAddress);
    auto up = devices();
    ASSERT_EQ(up.size(), 1u) << "one device for the tunnel";
    EXPECT_TRUE(lab()->ping(support::VpnLab::WireGuardServerTunnel));
    // The packet counters are filled in by a callback while the test runs, so they are read under
    // mutex_ and polled until both directions have counted something.
    EXPECT_TRUE(support::eventually([&] {
        std::lock_guard lock(mutex_);
        return received_ > 0 && sent_ > 0;
    })) << "the device's traffic reaches the packets handler";
    auto routes = lab()->ipInClient({"route", "show", "dev", up[0]}).output;
    EXPECT_NE(routes.find("10.235.0.0/24"), std::string::npos) << routes;
    EXPECT_NE(support::readTextFile(service_->resolver()).find(LabDns), std::string::npos);
    // The keychain read gives a result that holds an optional: the first check says the read
    // worked, the second that an entry exists. Both are needed before **kept is used below.
    auto kept = keychain::Keychain({}, keychain_).get(WireGuardDialer::KeychainKey);
    ASSERT_TRUE(kept && *kept) << "the private key is kept in the keychain";
    auto requests = backend_->requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().body.find(**kept), std::string::npos) << "the private key never leaves the computer";

    ASSERT_TRUE(lab()->stopWireGuardServer("KILL"));
    // This ping has two jobs: it shows that the server is gone, and it sends the unanswered
    // traffic by which the loss is noticed. The fixture's staleAfter of 180 is far too long to
    // explain a redial within the 15 seconds waited next.
    EXPECT_FALSE(lab()->ping(support::VpnLab::WireGuardServerTunnel));
    ASSERT_TRUE(heard("redialing", 1, 15s)) << "traffic left unanswered is seen, and redialled";
    EXPECT_EQ(manager_->getCurrentVPNStatus(), 4);
    ASSERT_TRUE(lab()->startWireGuardServer());
    ASSERT_TRUE(heard("connect", 2)) << "the redial connects again when the server returns";
    EXPECT_EQ(manager_->getCurrentVPNStatus(), 3);
    EXPECT_TRUE(lab()->ping(support::VpnLab::WireGuardServerTunnel));

    manager_->disconnectVPN();
    ASSERT_TRUE(heard("disconnect"));
    auto last = delegate_->calls().back();
    ASSERT_TRUE(last.details);
    EXPECT_TRUE(last.details->isDisconnectedManually);
    EXPECT_EQ(manager_->getCurrentVPNStatus(), 1);
    // The whole history in order: 2 before the first connection, 3 connected, 4 redialing, 3
    // connected again, 5 while disconnecting, 1 at rest. A repeated or skipped state would fail
    // here even though the single checks above passed.
    EXPECT_EQ(states(), (std::vector<std::int64_t>{2, 3, 4, 3, 5, 1}));
    // Removal may finish after the disconnect event, so it is polled; the route and the resolver
    // are read once the device is gone.
    EXPECT_TRUE(support::eventually([&] { return devices().empty(); })) << "the device goes with the tunnel";
    EXPECT_EQ(lab()->ipInClient({"route", "show", "10.235.0.0/24"}).output, "");
    EXPECT_EQ(support::readTextFile(service_->resolver()), support::LabService::OriginalResolver);
}

TEST_F(WireGuardDialerSystemTest, AServerThatNeverHandshakesIsADialError) {
    struct Case {
        const char* what;
        bool wrongServerKey;
        bool peerAdmitted;
    };
    const Case cases[] = {
        {"a wrong server key", true, true},
        {"a client key the server does not know", false, false},
    };
    // Both cases run in one fixture, so each pass sets up its own fault, key and delegate, and
    // puts the server description back at the end.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard lock(mutex_);
            // A generated key is well formed, so the peer answer can be accepted and the failure
            // is left to the handshake.
            if (c.wrongServerKey) server_.publicKey = WireGuardKeyPair::generate()->publicKey;
            // Reports success without admitting the peer, so the registration looks fine to the
            // client while the server does not know its key.
            if (!c.peerAdmitted) server_.addPeer = [](const std::string&, const std::string&) { return true; };
        }
        // A fresh key pair, so no earlier admission counts.
        (void)keychain::Keychain({}, keychain_).remove(WireGuardDialer::KeychainKey);
        settings_.handshakeTimeout = 3;
        // A new recorder starts the event counts at zero; otherwise the second pass would be
        // satisfied by the first pass's dialError.
        delegate_ = std::make_shared<testing::RecordingDelegate>();
        manager_->setDelegate(delegate_);
        connect();
        ASSERT_TRUE(heard("dialError"));
        auto last = delegate_->calls().back();
        ASSERT_TRUE(last.error);
        EXPECT_EQ(last.error->domain, "NEVPNErrorDomain");
        EXPECT_EQ(last.error->code, 6);
        EXPECT_EQ(manager_->getCurrentVPNStatus(), 1);
        auto names = delegate_->names();
        EXPECT_EQ(std::count(names.begin(), names.end(), "connect"), 0) << "never Connected without a handshake";
        EXPECT_TRUE(support::eventually([&] { return devices().empty(); }));
        EXPECT_EQ(support::readTextFile(service_->resolver()), support::LabService::OriginalResolver);
        // Taken only now because the backend's handler needs the same mutex to answer during the
        // dial; holding it across the waits above would block that answer.
        std::lock_guard lock(mutex_);
        server_.publicKey = lab()->wireGuardServerPublicKey();
        server_.addPeer = [](const std::string& key, const std::string& address) {
            return lab()->addWireGuardPeer(key, address);
        };
    }
}

// Each connect makes its own dialer, as a restarted app does: what is kept lives beside the key.
TEST_F(WireGuardDialerSystemTest, RegistersTheKeyOnlyWhenItIsNewOrTheServerForgotIt) {
    // The argument times is the running total of connects and disconnects, not the number to make:
    // the delegate is kept for the whole test, so the third round waits for the third event of
    // each kind.
    auto connectAndPing = [&](std::size_t times, std::chrono::milliseconds within = std::chrono::seconds(30)) {
        connect();
        ASSERT_TRUE(heard("connect", times, within)) << ::testing::PrintToString(delegate_->names());
        EXPECT_TRUE(lab()->ping(support::VpnLab::WireGuardServerTunnel)) << "the tunnel carries traffic";
        manager_->disconnectVPN();
        ASSERT_TRUE(heard("disconnect", times));
    };
    connectAndPing(1);
    // Request counts are running totals too: 1 after the first connect, still 1 after the second,
    // and 2 once the server has forgotten the key.
    EXPECT_EQ(backend_->requests().size(), 1u) << "a new key is registered";
    auto key = keychain::Keychain({}, keychain_).get(WireGuardDialer::KeychainKey);
    auto peers = keychain::Keychain({}, keychain_).get(WireGuardDialer::PeersKeychainKey);
    ASSERT_TRUE(key && *key && peers && *peers);
    EXPECT_EQ((*peers)->find(**key), std::string::npos) << "the kept answer holds no private key";

    connectAndPing(2);
    EXPECT_EQ(backend_->requests().size(), 1u) << "a second connect sends no registration";

    ASSERT_TRUE(lab()->forgetWireGuardPeers());
    // The kept key's tunnel waits two seconds at most, the new registration runs meanwhile.
    connectAndPing(3, std::chrono::seconds(3));
    EXPECT_EQ(backend_->requests().size(), 2u) << "a forgotten key is registered again";
    auto names = delegate_->names();
    // Falling back from the kept key to a new registration must stay inside one dial, without a
    // dialError reaching the app.
    EXPECT_EQ(std::count(names.begin(), names.end(), "dialError"), 0) << names.size();
    EXPECT_TRUE(support::eventually([&] { return devices().empty(); })) << "the silent tunnel left nothing behind";
}

// A tunnel process that dies takes wireguard-go, its device and its routes with it.
TEST_F(WireGuardDialerSystemTest, AKilledTunnelLeavesNoDeviceBehindAndIsADrop) {
    connect();
    ASSERT_TRUE(heard("connect"));
    ASSERT_EQ(devices().size(), 1u);
    pid_t tunnel = lab()->clientProcessOf("KorvexPacketTunnel");
    // Needed before the kill: a pid of 0 would make kill() signal the test's own process group.
    ASSERT_GT(tunnel, 0) << "the service's tunnel process, started for this test";
    ASSERT_EQ(::kill(tunnel, SIGKILL), 0);
    ASSERT_TRUE(heard("disconnect"));
    auto last = delegate_->calls().back();
    ASSERT_TRUE(last.details);
    // Tells a lost tunnel from one the user ended; both arrive as the same disconnect event.
    EXPECT_FALSE(last.details->isDisconnectedManually);
    EXPECT_TRUE(support::eventually([&] { return devices().empty(); })) << "wireguard-go ends with its tunnel";
    EXPECT_EQ(lab()->ipInClient({"route", "show", "10.235.0.0/24"}).output, "");
}

// wireguard-go keeps only what setting its device's MTU needs, as its tunnel's own identity.
TEST_F(WireGuardDialerSystemTest, WireGuardGoRunsUnprivilegedButForNetworkAdministration) {
    connect();
    ASSERT_TRUE(heard("connect"));
    pid_t engine = lab()->clientProcessOf("wireguard-go");
    ASSERT_GT(engine, 0);
    auto status = support::processStatus(engine);
    // The Uid line lists several ids separated by tabs, the real one first. The tab in the prefix
    // limits the match to id 0 itself.
    EXPECT_FALSE(status["Uid"].starts_with("0\t")) << status["Uid"];
    // The kernel prints capability sets as hexadecimal masks; 0x1000 is bit 12, CAP_NET_ADMIN.
    // Comparing the whole mask also rules out further capabilities.
    const std::string netAdmin = "0000000000001000";
    EXPECT_EQ(status["CapEff"], netAdmin);
    EXPECT_EQ(status["CapPrm"], netAdmin);
    EXPECT_EQ(status["CapAmb"], netAdmin);
    EXPECT_EQ(status["NoNewPrivs"], "1");
    // Its tunnel's own identity, not dumpable; its control socket is shared with that identity's group alone.
    const auto uid = static_cast<uid_t>(std::stoul(status["Uid"]));
    EXPECT_TRUE(netext::isEngineIdentity(uid)) << status["Uid"];
    EXPECT_TRUE(status["Gid"].starts_with(std::to_string(uid) + "\t")) << status["Gid"];
    struct stat info{};
    // Linux gives a process's files under /proc to root when the process is not dumpable, so the
    // owner of mem reveals the flag although the engine runs as another user.
    ASSERT_EQ(::stat(("/proc/" + std::to_string(engine) + "/mem").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u) << "not dumpable";
    const auto names = devices();
    ASSERT_EQ(names.size(), 1u);
    ASSERT_EQ(::stat(("/var/run/wireguard/" + names[0] + ".sock").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_gid, static_cast<gid_t>(uid));
    // The mask drops the file type bits; 0660 leaves nothing for users outside the owner and
    // group.
    EXPECT_EQ(info.st_mode & 0777, 0660u);
    // Its own identity reaches it (the control); another tunnel's engine identity, which would read the key, does not.
    const auto other = uid == netext::FirstEngineIdentity ? uid + 1 : netext::FirstEngineIdentity;
    const auto socket = "/var/run/wireguard/" + names[0] + ".sock";
    EXPECT_EQ(connectAs(uid, uid, engineGroups(uid), socket), 0);
    // Connecting to a Unix socket needs write permission on its file, so the mode and group
    // checked above are what turn this identity away.
    EXPECT_EQ(connectAs(other, other, engineGroups(other), socket), EACCES);
    manager_->disconnectVPN();
    ASSERT_TRUE(heard("disconnect"));
    EXPECT_TRUE(support::eventually([&] { return devices().empty(); }));
}

TEST_F(WireGuardDialerSystemTest, ThePeerRouteRefusesAWrongAccount) {
    {
        std::lock_guard lock(mutex_);
        server_.password = "another password";
    }
    connect();
    ASSERT_TRUE(heard("dialError"));
    auto last = delegate_->calls().back();
    ASSERT_TRUE(last.error);
    EXPECT_EQ(last.error->code, WireGuardDialer::PeerRouteCode);
    // Checked at once rather than polled: a refused registration should end the dial before a
    // device is made.
    EXPECT_TRUE(devices().empty());
}

TEST_F(WireGuardDialerSystemTest, TheKillSwitchAllowsTheServersPortAndTheDevice) {
    connect();
    ASSERT_TRUE(heard("connect"));
    // Empty means no answer yet, which a plain bool could not tell from an answer of false. The
    // callback refers to this local and its mutex, so the test waits for it before going on.
    std::optional<bool> answered;
    std::mutex m;
    FirewallManager::shared().enableFirewall("", "WireGuard", [&](bool ok) {
        std::lock_guard lock(m);
        answered = ok;
    });
    ASSERT_TRUE(support::eventually([&] {
        std::lock_guard lock(m);
        return answered.has_value();
    }));
    auto rules = FirewallManager::shared().lastRuleText().value_or("");
    // The newline is part of the search, so a rule for a longer port number or with further
    // conditions would not match.
    EXPECT_NE(rules.find("pass out quick inet proto udp from any to 10.231.0.1 port 51820\n"), std::string::npos)
        << rules;
    // The pattern covers the tunnel's device because its name starts with kvwg, the prefix that
    // devices() looks for.
    EXPECT_NE(rules.find("pass quick on kvwg* all\n"), std::string::npos) << rules;
    EXPECT_EQ(rules.find("tun*"), std::string::npos) << rules;
}

}  // namespace
}  // namespace kelvosdk
