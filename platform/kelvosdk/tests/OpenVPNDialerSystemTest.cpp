/*
 * Runs the manager with the real OpenVPN dialer against the lab's servers: dialling, traffic,
 * redial, pause, refusal, drop and disconnect. Each fixture test starts a tunnel service and makes
 * a manager, dials, waits for the named delegate call and then compares status, recorded states
 * and the client namespace's processes, devices and routes. Waiting comes first because calls and
 * states arrive from other threads. The lab outlives a single test, so a test that changes a
 * server or a kernel setting puts it back. The last test stands apart: it simulates dials and
 * checks only the connectivity check, in a namespace of its own.
 */
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "LabDialTest.h"
#include "foundation/Process.h"
#include "kelvosdk/IkeDialer.h"
#include "kelvosdk/OpenVPNDialer.h"
#include "openvpn/EngineError.h"
#include "support/vpnlab/VpnLabEnvironment.h"
#include "foundation/testing/Prerequisite.h"

namespace kelvosdk {
namespace {

using namespace std::chrono_literals;

// Registered during static initialisation, so it is in place before the tests run; GoogleTest
// takes ownership of the object and deletes it.
const auto* labEnvironment = ::testing::AddGlobalTestEnvironment(new support::VpnLabEnvironment);

// Gives each test a running service and a manager that dials through OpenVPN. The base's TearDown
// releases the manager before it stops the service.
class OpenVPNDialerSystemTest : public LabDialTest {
protected:
    void SetUp() override {
        KORVEX_REQUIRE_VPN_LAB();
        startService("run-");
        // A failed ASSERT inside startService returns only from that function, so SetUp has to
        // look for it before building a manager on a service that is not running.
        if (HasFatalFailure()) return;
        OpenVPNDialer::Settings settings;
        settings.profileDirectory = lab()->profileFolder();
        settings.statisticsInterval = 200ms;
        makeManager(labConfiguration(), OpenVPNDialer::make(settings));
    }

    using LabDialTest::connect;
    // Without the using-declaration above, this overload would hide the base's connect, which it
    // calls. It takes city_ from the last placeServer, so makeManager must have run.
    void connect(const std::string& protocol, const std::string& password = std::string(support::VpnLab::Password)) {
        connect(KelvoProperties::initWithCity(city_, KelvoProtocol(protocol)), password);
    }
};

class OpenVPNDialerProtocolTest : public OpenVPNDialerSystemTest, public ::testing::WithParamInterface<const char*> {};

// Follows one tunnel through its whole life. The expected states trace it: 2 and 3 for the dial, 4
// once the server is lost, 3 after the redial, then 5 and 1 for the disconnect that was asked for.
TEST_P(OpenVPNDialerProtocolTest, ConnectsCountsTrafficRedialsAndDisconnects) {
    const std::string proto = GetParam();
    const std::string serverTun = support::VpnLab::serverTunnelAddress(proto);
    // A fresh server process holds no sessions from earlier tests.
    ASSERT_TRUE(lab()->restartServer(proto));
    connect(proto == "udp" ? "UDP" : "TCP");
    ASSERT_TRUE(heard("connect")) << "the dial reaches Connected";
    EXPECT_EQ(manager_->getCurrentVPNStatus(), 3);
    EXPECT_TRUE(manager_->getConnectedTime());
    EXPECT_EQ(manager_->kelvoConnectionDetails()->serverIp, support::VpnLab::ServerAddress);
    EXPECT_TRUE(lab()->hasOpenVPNDevice());
    EXPECT_TRUE(lab()->ping(serverTun));
    // The packets handler writes both counters under this mutex, so the poll takes it on each try.
    EXPECT_TRUE(support::eventually([&] {
        std::lock_guard lock(mutex_);
        return received_ > 0 && sent_ > 0;
    })) << "the tunnel's traffic reaches the packets handler";

    // KILL leaves the server no chance to tell its client, so the client has to notice the loss
    // itself. The server stays down until the redial is heard and status 4 is read; started
    // earlier, it could let the redial finish before the check.
    ASSERT_TRUE(lab()->stopServer(proto, "KILL"));
    ASSERT_TRUE(heard("redialing")) << "a lost server is redialled";
    EXPECT_EQ(manager_->getCurrentVPNStatus(), 4);
    ASSERT_TRUE(lab()->startServer(proto));
    // heard counts all calls since the manager was made, so asking for one would be met by the
    // first connect.
    ASSERT_TRUE(heard("connect", 2)) << "the redial connects again";
    EXPECT_EQ(manager_->getCurrentVPNStatus(), 3);

    manager_->disconnectVPN();
    ASSERT_TRUE(heard("disconnect"));
    auto last = delegate_->calls().back();
    ASSERT_TRUE(last.details);
    EXPECT_TRUE(last.details->isDisconnectedManually);
    EXPECT_EQ(last.details->disconnectionType, 1);
    EXPECT_EQ(manager_->getCurrentVPNStatus(), 1);
    EXPECT_EQ(states(), (std::vector<std::int64_t>{2, 3, 4, 3, 5, 1}));
    // Polled, because the device may still be there for a moment after the delegate hears of the
    // disconnect.
    EXPECT_TRUE(support::eventually([&] { return !lab()->hasOpenVPNDevice(); })) << "the TUN goes with the tunnel";
    EXPECT_EQ(support::readTextFile(service_->resolver()), support::LabService::OriginalResolver);
}

// Each value names the lab server to use and selects the SDK's protocol name, so \"udp\" dials
// \"UDP\".
INSTANTIATE_TEST_SUITE_P(Protocols, OpenVPNDialerProtocolTest, ::testing::Values("udp", "tcp"));

// openvpn runs as its tunnel's engine identity without capabilities on a device made for
// it; a server that comes back with another address for the client is met by
// openvpn opening that device again, which needs no privilege.
TEST_F(OpenVPNDialerSystemTest, OpenVPNRunsUnprivilegedAndFollowsTheServersNewAddress) {
    connect("UDP");
    ASSERT_TRUE(heard("connect")) << ::testing::PrintToString(delegate_->names());
    std::vector<pid_t> openvpns;
    for (auto pid : lab()->clientProcesses()) {
        // A process can end between the listing and this read; the error code turns that into a
        // skipped entry where the other overload would throw.
        std::error_code ec;
        auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
        if (!ec && exe.filename() == "openvpn") openvpns.push_back(pid);
    }
    ASSERT_EQ(openvpns.size(), 1u);
    ASSERT_TRUE(lab()->ping(support::VpnLab::serverTunnelAddress("udp"))) << "traffic passes";
    // The Uid line holds four ids separated by tabs, the real one first, so a root process would
    // read \"0\t0\t0\t0\".
    auto status = support::processStatus(openvpns[0]);
    EXPECT_FALSE(status["Uid"].starts_with("0\t")) << status["Uid"];
    EXPECT_EQ(status["CapEff"], "0000000000000000");
    EXPECT_EQ(status["CapPrm"], "0000000000000000");
    EXPECT_EQ(status["CapAmb"], "0000000000000000");
    EXPECT_EQ(status["NoNewPrivs"], "1");
    // The kernel prints the bounding set as a hexadecimal mask with one bit per capability:
    // CAP_DAC_OVERRIDE is number 1, so its bit is 0x2. A bit cleared here cannot be regained by
    // executing a file that carries the capability.
    auto bounding = std::stoull(status["CapBnd"], nullptr, 16);
    for (int capability : {CAP_SYS_PTRACE, CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
        EXPECT_EQ(bounding & (std::uint64_t(1) << capability), 0u) << capability;
    // Confirms the usual address first, so that the later change is measured from a known start.
    auto addressBefore = lab()->ipInClient({"-4", "-o", "addr", "show", "to", "10.232.0.0/24"}).output;
    EXPECT_NE(addressBefore.find("inet " + support::VpnLab::clientTunnelAddress("udp") + "/"), std::string::npos)
        << addressBefore;

    ASSERT_TRUE(lab()->stopServer("udp", "KILL"));
    // The second argument brings the server back with another address pool, which makes the
    // client's old address useless.
    ASSERT_TRUE(lab()->startServer("udp", true));
    EXPECT_TRUE(support::eventually([&] {
        return lab()->ipInClient({"-4", "-o", "addr", "show", "to", "10.232.0.0/24"}).output.find("inet 10.232.0.1") !=
               std::string::npos;
    }, 60s)) << "the client holds an address of the new pool";
    EXPECT_TRUE(support::eventually([&] { return lab()->ping(support::VpnLab::serverTunnelAddress("udp")); }, 30s))
        << "the connection came back";
    // Only the final status is checked, since the connection may have been down for a while in
    // between.
    EXPECT_EQ(manager_->getCurrentVPNStatus(), 3);
    manager_->disconnectVPN();
    ASSERT_TRUE(heard("disconnect"));
    // Puts the server back on its usual pool, because later tests share this lab.
    ASSERT_TRUE(lab()->stopServer("udp", "KILL"));
    ASSERT_TRUE(lab()->startServer("udp"));
    // The fixture's service runs on until TearDown, so the count settles at one and not at zero.
    // Only then is the device list read.
    EXPECT_TRUE(support::eventually([&] { return lab()->clientProcesses().size() == 1; }, 20s));
    EXPECT_EQ(lab()->ipInClient({"-o", "link", "show"}).output.find("kvov"), std::string::npos)
        << "the device is gone with its tunnel";
}

// The pushed route is the witness: present when connected, gone while paused, back when the pause
// ends, without the manager ever leaving status 3.
TEST_F(OpenVPNDialerSystemTest, APauseReachesTheDelegateAndTheTunnelResumesByItself) {
    connect("UDP");
    ASSERT_TRUE(heard("connect"));
    // Asks the kernel anew on each call, so the same lambda serves the checks before, during and
    // after the pause.
    auto routes = [&] { return lab()->ipInClient({"route", "show", "dev", lab()->openvpnDevice()}).output; };
    ASSERT_NE(routes().find(support::VpnLab::PushedRoute), std::string::npos);

    // The tunnel answers in order: the refused pause is settled before the valid one.
    KelvoControl(manager_).pause(1e9);
    KelvoControl(manager_).pause(2);
    ASSERT_TRUE(heard("paused")) << "the tunnel's confirmed pause reaches the delegate";
    // Has to be read before the short pause runs out, so it follows the delegate's call directly.
    EXPECT_EQ(routes().find(support::VpnLab::PushedRoute), std::string::npos) << "no traffic is routed while paused";
    // The pause also gives the resolver file back its original content, so names resolve without
    // the tunnel.
    EXPECT_EQ(support::readTextFile(service_->resolver()), support::LabService::OriginalResolver);
    EXPECT_EQ(manager_->getCurrentVPNStatus(), 3) << "the connection stays up while paused";

    ASSERT_TRUE(support::eventually([&] { return routes().find(support::VpnLab::PushedRoute) != std::string::npos; }))
        << "the tunnel resumes when the pause ends";
    EXPECT_TRUE(lab()->ping(support::VpnLab::serverTunnelAddress("udp")));
    EXPECT_EQ(manager_->getCurrentVPNStatus(), 3);
    // The whole list is compared: a call for the refused pause, or a second connect after the
    // resume, would fail here.
    EXPECT_EQ(delegate_->names(), (std::vector<std::string>{"initialized", "connecting", "connect", "location", "paused"}))
        << "one pause reported, and neither it nor its end is a drop or a redial";
    EXPECT_EQ(states(), (std::vector<std::int64_t>{2, 3}));
}

// What the server refused is told apart, with the SDK's codes IKE uses, as soon
// as openvpn knows it: well before the connect's time-out.
TEST_F(OpenVPNDialerSystemTest, ARefusedDialNamesWhatWasRefused) {
    // Each case spoils one thing, dials, and expects two layers of error: the SDK's code outside
    // and the engine's own underneath.
    const auto profile = lab()->clientProfile();
    auto otherCa = profile;
    // The 5 skips \"<ca>\" and its newline, so only the certificate between the tags is replaced
    // and the tags stay.
    auto ca = otherCa.find("<ca>\n") + 5;
    otherCa.replace(ca, otherCa.find("</ca>") - ca, support::readTextFile(lab()->pki() / "other-ca.crt"));
    auto withoutCa = profile;
    // Erases the block with both tags; the 6 covers \"</ca>\" and its newline. With the tags at
    // 100 and 1300, 1300 + 6 - 100 = 1206 characters go.
    withoutCa.erase(withoutCa.find("<ca>"), withoutCa.find("</ca>\n") + 6 - withoutCa.find("<ca>"));
    std::string otherFingerprint;
    // Builds 32 byte pairs joined by 31 colons, 95 characters, the written form of a SHA-256
    // fingerprint.
    for (int i = 0; i < 32; ++i) otherFingerprint += i ? ":AB" : "AB";
    struct Case {
        const char* what;
        std::string profile;
        std::string password;
        std::int64_t code;
        int engineCode;
    };
    // Only the first case has a wrong password. The others keep the right one, so that the
    // certificate is all there is to refuse.
    const Case cases[] = {
        {"a wrong password", profile, "wrong", IkeDialer::CredentialsRefusedCode,
         static_cast<int>(korvex::EngineErrorCode::authenticationFailure)},
        {"a server certificate from another CA", otherCa, std::string(support::VpnLab::Password),
         IkeDialer::CertificateRefusedCode, static_cast<int>(korvex::EngineErrorCode::serverCertificateRefused)},
        {"verify-x509-name naming another server", "verify-x509-name other.lab.test name\n" + profile,
         std::string(support::VpnLab::Password), IkeDialer::CertificateRefusedCode,
         static_cast<int>(korvex::EngineErrorCode::serverCertificateRefused)},
        {"a fingerprint of another certificate, without a CA", withoutCa + "peer-fingerprint " + otherFingerprint + "\n",
         std::string(support::VpnLab::Password), IkeDialer::CertificateRefusedCode,
         static_cast<int>(korvex::EngineErrorCode::serverCertificateRefused)},
    };
    std::int64_t dataCentre = support::VpnLab::DataCentre;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a data centre number of its own, from DataCentre + 1 to DataCentre + 4,
        // so the lab's regular profile file is not overwritten.
        ++dataCentre;
        // The temporary stream closes at the end of this statement, so the profile is fully on
        // disk before the dial.
        std::ofstream(lab()->profileFolder() / ("nas-" + std::to_string(dataCentre) + ".ovpn")) << c.profile;
        OpenVPNDialer::Settings settings;
        settings.profileDirectory = lab()->profileFolder();
        makeManager(labConfiguration(), OpenVPNDialer::make(settings));
        // makeManager has just placed the default data centre; this replaces it and updates city_,
        // which connect dials.
        placeServer("dc70.lab.test", std::string(support::VpnLab::ServerAddress), dataCentre);
        connect("UDP", c.password);
        // Five seconds instead of the fixture's thirty: the error must come from the refusal and
        // not from a time-out.
        ASSERT_TRUE(heard("dialError", 1, 5s)) << ::testing::PrintToString(delegate_->names());
        auto last = delegate_->calls().back();
        ASSERT_TRUE(last.error);
        EXPECT_EQ(last.error->domain, "KelvoSDK");
        EXPECT_EQ(last.error->code, c.code) << last.error->localizedDescription();
        ASSERT_TRUE(last.error->underlying) << "the engine's own error stays underneath";
        EXPECT_EQ(last.error->underlying->domain, "KorvexOpenVPNEngineErrorDomain");
        EXPECT_EQ(last.error->underlying->code, c.engineCode);
        EXPECT_EQ(manager_->getCurrentVPNStatus(), 1);
        EXPECT_EQ(states(), (std::vector<std::int64_t>{2, 1}));
        // 0 stands for no such process.
        EXPECT_TRUE(support::eventually([&] { return lab()->clientProcessOf("openvpn") == 0; }, 10s))
            << "openvpn does not go on trying";
        // makeManager does not empty the recorded states, and the next case again expects exactly
        // 2 and 1.
        std::lock_guard lock(mutex_);
        states_.clear();
    }
}

// A UDP server still holds the session of a client that ended without notice (a
// crash, a suspend) and takes a new handshake from the same source port into it,
// then ignores the request for settings. The client namespace has two ephemeral
// ports: the killed client used the first, a placeholder holds the second until the
// tunnel's openvpn has taken the first, so the dial meets the stale session and must
// move to the other port.
TEST_F(OpenVPNDialerSystemTest, AUdpDialFromThePortOfAClientKilledWithoutNoticeConnects) {
    // A restarted server knows no clients, so the session it later holds on the first port is the
    // one left by the client killed below.
    ASSERT_TRUE(lab()->restartServer("udp"));
    constexpr int stalePort = 40110, freePort = stalePort + 1;
    const auto originalRange = lab()->execInClient({"/usr/sbin/sysctl", "-n", "net.ipv4.ip_local_port_range"}).output;
    ASSERT_FALSE(originalRange.empty());
    // Puts the range back from its destructor, so a failed ASSERT that leaves the test early
    // restores it too. The initialiser cuts the trailing newline from the command's output: the
    // index of the last other character plus 1 is the length to keep.
    struct RestoreRange {
        const support::VpnLab* lab;
        std::string range;
        ~RestoreRange() { lab->execInClient({"/usr/sbin/sysctl", "-w", "net.ipv4.ip_local_port_range=" + range}); }
    } restore{lab(), originalRange.substr(0, originalRange.find_last_not_of("\n") + 1)};
    // The range becomes 40110 to 40111, so a client that lets the kernel choose its port has just
    // these two to get.
    ASSERT_TRUE(lab()
                    ->execInClient({"/usr/sbin/sysctl", "-w",
                                    "net.ipv4.ip_local_port_range=" + std::to_string(stalePort) + " " +
                                        std::to_string(freePort)})
                    .ok());

    // The earlier client, on the first port, killed without its exit notice.
    const auto folder = lab()->work() / ("stale-client-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    {
        std::istringstream profile(lab()->clientProfile("udp"));
        std::ofstream out(folder / "client.ovpn");
        // Copies the profile without nobind, because openvpn does not accept that option together
        // with the --lport given below.
        for (std::string line; std::getline(profile, line);)
            if (line != "nobind") out << line << "\n";
        // openvpn reads the user name from the first line and the password from the second.
        std::ofstream(folder / "auth") << support::VpnLab::Username << "\n" << support::VpnLab::Password << "\n";
    }
    // Leaves the file readable and writable by its owner alone, since it holds a password.
    std::filesystem::permissions(folder / "auth", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    {
        std::mutex outputMutex;
        std::string output;
        // ip netns exec replaces itself with openvpn, so the signal sent later hits openvpn
        // directly. The null device and the two noexec options keep this client from adding a
        // device, address or route to the namespace the real tunnel will use.
        foundation::Process stale("/usr/sbin/ip", {"netns", "exec", lab()->clientNamespace(), "/usr/sbin/openvpn",
                                                   "--config", (folder / "client.ovpn").string(), "--auth-user-pass",
                                                   (folder / "auth").string(), "--lport", std::to_string(stalePort),
                                                   "--dev", "null", "--dev-type", "null", "--ifconfig-noexec",
                                                   "--route-noexec"});
        stale.setStandardOutputHandler([&](std::string_view chunk) {
            std::lock_guard lock(outputMutex);
            output.append(chunk);
        });
        stale.setStandardErrorHandler([](std::string_view) {});
        ASSERT_TRUE(stale.launch());
        // The result is kept and asserted only after the kill, so a client that never came up is
        // not left running.
        bool up = support::eventually([&] {
            std::lock_guard lock(outputMutex);
            return output.find("Initialization Sequence Completed") != std::string::npos;
        }, 30s);
        stale.sendSignal(SIGKILL);
        stale.waitUntilExit(5s);
        std::lock_guard lock(outputMutex);
        ASSERT_TRUE(up) << output;
    }

    // The second port stays taken until the tunnel's openvpn holds the first.
    int placeholder = -1;
    // setns moves only the calling thread, so a short-lived thread enters the client namespace and
    // the test's own thread stays where it is. A socket belongs to the namespace it was made in,
    // so it goes on holding the port there after the thread has ended. The join makes the result
    // ready to read.
    std::thread([&] {
        int fd = ::open(("/run/netns/" + lab()->clientNamespace()).c_str(), O_RDONLY | O_CLOEXEC);
        // An early return leaves placeholder at -1, which the assertion after the join reports.
        if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) return;
        ::close(fd);
        placeholder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // The address stays zero, meaning any local address, so the port is taken on all of them.
        address.sin_port = htons(freePort);
        if (::bind(placeholder, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(placeholder);
            placeholder = -1;
        }
    }).join();
    ASSERT_GE(placeholder, 0) << std::strerror(errno);
    // ss runs without its header line, so output of any kind means that a UDP socket has this
    // local port.
    auto bound = [&](int port) {
        return !lab()->execInClient({"/usr/bin/ss", "-Huan", "sport", "= :" + std::to_string(port)}).output.empty();
    };

    const auto begin = std::chrono::steady_clock::now();
    connect("UDP");
    // With 40111 held, 40110 is the only port the kernel can hand out. The placeholder is closed
    // once that has happened, before the assertion, because the dial can move on only if the
    // second port is free.
    const bool tookStalePort = support::eventually([&] { return bound(stalePort); }, 10s);
    ::close(placeholder);
    ASSERT_TRUE(tookStalePort) << "the tunnel's openvpn took the killed client's port";
    // Waits for what is left of ten seconds counted from the dial: if taking the port used 2 s, 8
    // s remain.
    EXPECT_TRUE(heard("connect", 1, std::chrono::duration_cast<std::chrono::milliseconds>(begin + 10s -
                                                                                          std::chrono::steady_clock::now())))
        << ::testing::PrintToString(delegate_->names());
    const auto serverLog = support::readTextFile(lab()->work() / "lab" / "server-udp.log");
    EXPECT_NE(serverLog.find(":" + std::to_string(stalePort) + " PUSH: Received control message: 'PUSH_REQUEST'"),
              std::string::npos)
        << "the server took the new handshake into the stale session";
    // The settings must have gone out to 40111, which shows that the connection came from the move
    // to the other port.
    EXPECT_NE(serverLog.find(":" + std::to_string(freePort) + " SENT CONTROL [alice]: 'PUSH_REPLY"), std::string::npos)
        << serverLog;
    EXPECT_TRUE(lab()->ping(support::VpnLab::serverTunnelAddress("udp")));
    manager_->disconnectVPN();
    ASSERT_TRUE(heard("disconnect"));
    std::filesystem::remove_all(folder);
}

// The counterpart of the manual disconnect: nobody calls disconnectVPN, so the details must say
// not manual and carry type 3 where a requested end carries 1.
TEST_F(OpenVPNDialerSystemTest, ATunnelThatEndsUnaskedIsADrop) {
    connect("UDP");
    ASSERT_TRUE(heard("connect"));
    // TearDown stops the same service again and expects success, so stop has to bear being called
    // twice.
    service_->stop();
    ASSERT_TRUE(heard("disconnect"));
    auto last = delegate_->calls().back();
    ASSERT_TRUE(last.details);
    EXPECT_FALSE(last.details->isDisconnectedManually);
    EXPECT_EQ(last.details->disconnectionType, 3);
    EXPECT_EQ(manager_->getCurrentVPNStatus(), 1);
    EXPECT_FALSE(manager_->getConnectedTime());
}

// The manager's threads are born in a network namespace of the test's own, so
// the connectivity check reads that namespace's routes.
TEST(KelvoConnectivityCheckTest, ADialWithTheCheckOnNeedsARoute) {
    if (::geteuid() != 0) {
        KORVEX_PREREQUISITE_MISSING("needs root for a network namespace");
    }
    KelvoControl::reset();
    // The check runs before any dial; what answers the dial is not this test's question.
    KelvoControl::simulateDials();
    // From here to done, everything is shared with the owner thread under mutex. One condition
    // variable serves both directions, so each wait names its own condition.
    std::shared_ptr<KelvoManager> manager;
    std::function<bool(std::vector<std::string>)> ip;
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> pending;
    std::optional<bool> ranOk;
    bool done = false;
    // Owns the namespace: runs `ip` commands in it until the test ends.
    std::thread owner([&] {
        // unshare moves only this thread; threads and processes it starts afterwards inherit the
        // new namespace. On failure done is set while manager stays null, which wakes the test and
        // fails its assertion.
        if (::unshare(CLONE_NEWNET) != 0) {
            std::lock_guard lock(mutex);
            done = true;
            cv.notify_all();
            return;
        }
        {
            std::lock_guard lock(mutex);
            // Has to happen on this thread and after unshare, or the manager's threads would see
            // the routes of the test's own namespace.
            manager = KelvoManager::sharedInstanceWithKelvoConfiguration(KelvoConfiguration{});
            cv.notify_all();
        }
        std::unique_lock lock(mutex);
        for (;;) {
            cv.wait(lock, [&] { return done || !pending.empty(); });
            if (done) return;
            // Taking the arguments leaves pending empty, so the next wait does not run the same
            // command twice. The lock is released while the command runs.
            auto arguments = std::exchange(pending, {});
            lock.unlock();
            auto result = foundation::Process::run("/usr/sbin/ip", arguments);
            lock.lock();
            // A command that could not be started counts as failed, just like a non-zero exit.
            ranOk = result && result->status == 0;
            cv.notify_all();
        }
    });
    // Hands one command to the owner and blocks until it has run. ranOk is cleared first, so that
    // the wait cannot end on the previous command's result.
    ip = [&](std::vector<std::string> arguments) {
        std::unique_lock lock(mutex);
        ranOk.reset();
        pending = std::move(arguments);
        cv.notify_all();
        cv.wait(lock, [&] { return ranOk.has_value(); });
        return *ranOk;
    };
    {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return manager || done; });
    }
    ASSERT_TRUE(manager) << "no network namespace";
    auto delegate = std::make_shared<testing::RecordingDelegate>();
    manager->setDelegate(delegate);
    manager->setKelvoCredential(KelvoCredential("user", "secret"));
    KelvoControl control(manager);
    KelvoCountry land;
    land.country = "NN";
    KelvoCity city;
    city.cityId = 1;
    city.country = "NN";
    city.data_centers = std::vector<KelvoDatacenters>{{10, "127.0.0.1", 0, "dc"}};
    land.cities = std::vector<KelvoCity>{city};
    control.setInventory({land});

    struct Row {
        const char* what;
        bool check;
        bool route;
        const char* outcome;
    };
    // The order matters: a route stays once it is added, so the row that needs one comes last.
    const std::vector<Row> rows = {
        {"check on, no route", true, false, "dialError"},
        {"check off, no route", false, false, "connect"},
        {"check on, a default route", true, true, "connect"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.route) {
            // A veth pair gives the namespace a device without any hardware. It has to be up
            // before the route is added, as the kernel refuses a route through a device that is
            // down.
            ASSERT_TRUE(ip({"link", "add", "kvx0", "type", "veth", "peer", "name", "kvx1"}));
            ASSERT_TRUE(ip({"link", "set", "kvx0", "up"}));
            ASSERT_TRUE(ip({"route", "add", "default", "dev", "kvx0"}));
        }
        manager->setDoCheckInternetConnectivity(row.check);
        manager->connectWithProperties(KelvoProperties::initWithCity(city, KelvoProtocol("UDP")), {}, {});
        // The dial's calls arrive on the manager's side; drain lets them finish before they are
        // read.
        ASSERT_TRUE(KelvoControl::drain());
        auto calls = delegate->calls();
        std::vector<std::string> names;
        for (const auto& c : calls) names.push_back(c.name);
        // Searched for anywhere in the list, because other calls come before and after the
        // outcome.
        ASSERT_NE(std::ranges::find(names, row.outcome), names.end());
        if (std::string(row.outcome) == "dialError") {
            EXPECT_EQ(calls.back().error->code, KelvoManager::NoNetworkCode);
            EXPECT_EQ(manager->getCurrentVPNStatus(), 1);
        } else {
            EXPECT_EQ(manager->getCurrentVPNStatus(), 3);
            // The next row must start from a disconnected manager.
            manager->disconnectVPN();
            ASSERT_TRUE(KelvoControl::drain());
        }
        // A fresh recorder for each row, so a connect heard in one cannot satisfy the next.
        manager->setDelegate(delegate = std::make_shared<testing::RecordingDelegate>());
        ASSERT_TRUE(KelvoControl::drain());
    }
    // The manager goes first, while the thread that made it still lives. Simulated dialling is
    // static, so it is switched off for the tests that follow.
    manager.reset();
    KelvoControl::reset();
    KelvoControl::simulateDials(false);
    {
        std::lock_guard lock(mutex);
        done = true;
        cv.notify_all();
    }
    owner.join();
}

}  // namespace
}  // namespace kelvosdk
