/*
 * Dials a real charon in a network lab and checks the tunnel from outside: addresses, routes,
 * traffic, processes and leftover files. The fixture starts the lab's IKE server, then the
 * service, then a manager whose OpenVPN dialer has the IKE dialer behind it. Tests connect, wait
 * with heard() for the delegate's calls, and then disturb the server, the tunnel program or
 * charon. Counts given to heard() are running totals for the delegate, so loops raise them on each
 * pass. Cleanup is polled, because processes, devices and routes go some time after the delegate
 * has heard of the disconnect.
 */
#include <gtest/gtest.h>

#include <grp.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <filesystem>
#include <chrono>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "ConnectAs.h"
#include "LabDialTest.h"
#include "kelvosdk/IkeDialer.h"
#include "netext/EngineIdentity.h"
#include "kelvosdk/OpenVPNDialer.h"
#include "support/vpnlab/VpnLabEnvironment.h"
#include "xpc/testing/AsNobody.h"

namespace kelvosdk {
namespace {

using namespace std::chrono_literals;
using support::VpnLab;

// Registered during static initialisation, before the tests run. googletest takes ownership of the
// environment; the pointer exists just to give the call a place to run.
const auto* labEnvironment = ::testing::AddGlobalTestEnvironment(new support::VpnLabEnvironment);

// The lab's charon answers IKEv2 and IPSec at 10.231.0.1 in the server
// namespace; the network-extension service, its tunnel program and the
// tunnel's own charon run in the client namespace. The manager dials as the
// app's does: OpenVPN, with the IKE dialer behind it.
class IkeDialerSystemTest : public LabDialTest {
protected:
    void SetUp() override {
        heardWithin_ = 60s;
        KORVEX_REQUIRE_VPN_LAB();
        ASSERT_TRUE(lab()->startIkeServer());
        startService("ike-run-");
        // A fatal assertion inside startService() ends that function alone, so SetUp has to look
        // for it before building a manager on a service that did not start.
        if (HasFatalFailure()) return;
        makeManager();
    }

    // Can be called again within a test to get a fresh manager, with another CA or shared secret
    // or without the memory of the last protocol that connected.
    void makeManager(std::filesystem::path caFile = lab()->caFile(),
                     std::string sharedSecret = std::string(VpnLab::IkeSharedSecret)) {
        auto configuration = labConfiguration();
        configuration.ipsecSharedSecret = std::move(sharedSecret);
        OpenVPNDialer::Settings openvpn;
        openvpn.profileDirectory = lab()->profileFolder();
        IkeDialer::Settings ike;
        ike.caFile = std::move(caFile);
        // Short, so the traffic counters reach the handler soon after the ping that the tests
        // send.
        ike.statisticsInterval = 200ms;
        // The IKE dialer is passed to the OpenVPN dialer as the one behind it, so one object takes
        // dials for both families. The call is qualified because this overload hides the base
        // class's.
        LabDialTest::makeManager(configuration, OpenVPNDialer::make(openvpn, IkeDialer::make(ike)),
                                 std::string(VpnLab::IkeServerName));
    }

    void TearDown() override {
        // Noted before the base TearDown, so that it tells how far SetUp came. The stop below must
        // also succeed where the test has already stopped the server, as the automatic-choice test
        // does.
        const bool started = service_ != nullptr;
        LabDialTest::TearDown();
        if (started) {
            EXPECT_TRUE(lab()->stopIkeServer());
        }
    }

    // Table 220 is where strongSwan puts its routes by default. This asks for a route through an
    // ipsec device, while charonRouting() also counts a leftover rule or any other route.
    bool tunnelRoutes() { return lab()->ipInClient({"route", "show", "table", "220"}).output.find("ipsec") != std::string::npos; }
    // charon's policy routing: its rule, and any route left in its table.
    bool charonRouting() {
        return lab()->ipInClient({"rule"}).output.find("lookup 220") != std::string::npos ||
               !lab()->ipInClient({"route", "show", "table", "220"}).output.empty();
    }

    // The tunnel's charon's private folder in the service's temporary folder; empty without one.
    std::filesystem::path ikeFolder() const {
        // With the error_code forms, a missing folder or a failed step ends the loop and gives an
        // empty path instead of an exception. The first match is returned, which fits a service
        // with one tunnel at a time.
        std::error_code ec;
        for (std::filesystem::directory_iterator it(service_->runtime() / "tmp", ec), end; !ec && it != end; it.increment(ec))
            if (it->path().filename().string().starts_with("korvex-ike-")) return it->path();
        return {};
    }
    // swanctl against the tunnel's own charon, by its control socket.
    support::CommandResult tunnelCharon(std::vector<std::string> arguments) {
        auto folder = ikeFolder();
        // Without a folder there is no socket to ask, so the caller gets an empty result and
        // childSerial() then reads 0.
        if (folder.empty()) return {};
        arguments.push_back("--uri");
        arguments.push_back("unix://" + (folder / "charon.vici").string());
        return support::runCommand("/usr/sbin/swanctl", arguments);
    }
    // The number of CHILD_SAs charon has made so far: each rekey makes one.
    int childSerial() {
        auto listed = tunnelCharon({"--list-sas"}).output;
        int highest = 0;
        // Reads the number between '#' and ", reqid": for "korvex: #3, reqid 1" it is 3, as atoi
        // stops at the comma. The highest counts, because the old and the new SA can be listed
        // together around a rekey. A match whose next '#' lies beyond the next ", reqid" is
        // skipped.
        for (auto at = listed.find("korvex"); at != std::string::npos; at = listed.find("korvex", at + 1)) {
            auto hash = listed.find(", reqid", at);
            auto number = listed.find('#', at);
            if (hash == std::string::npos || number == std::string::npos || number > hash) continue;
            highest = std::max(highest, std::atoi(listed.c_str() + number + 1));
        }
        return highest;
    }

};

class IkeDialerProtocolTest : public IkeDialerSystemTest, public ::testing::WithParamInterface<const char*> {};

// Runs the whole life of a connection once per protocol: connect, lose the server, connect again
// to the restarted server, and disconnect by hand.
TEST_P(IkeDialerProtocolTest, ConnectsCountsTrafficDropsALostServerAndDisconnects) {
    const std::string protocol = GetParam();
    connect(KelvoProperties::initWithCity(city_, KelvoProtocol(protocol)));
    ASSERT_TRUE(heard("connect")) << ::testing::PrintToString(delegate_->names());
    EXPECT_EQ(manager_->getCurrentVPNStatus(), 3);
    EXPECT_EQ(manager_->kelvoConnectionDetails()->protocol->protocol, protocol);
    EXPECT_EQ(manager_->kelvoConnectionDetails()->serverIp, VpnLab::ServerAddress);
    EXPECT_NE(lab()->ipInClient({"-4", "addr", "show", "dev", "ipsec0"}).output.find("inet " + std::string(VpnLab::IkeClientPrefix)), std::string::npos)
        << "the server's virtual address is on charon's TUN";
    EXPECT_TRUE(tunnelRoutes());
    EXPECT_TRUE(lab()->ping(VpnLab::IkeTunnelAddress)) << "an address behind the server answers through the tunnel";
    EXPECT_NE(support::readTextFile(service_->resolver()).find(VpnLab::PushedNameserver), std::string::npos)
        << "the name server the server handed out is in use";
    // The counters are written by the packets handler, so they are read under the mutex and polled
    // until both directions have counted something.
    EXPECT_TRUE(support::eventually([&] {
        std::lock_guard lock(mutex_);
        return received_ > 0 && sent_ > 0;
    })) << "the tunnel's traffic reaches the packets handler";

    // The server's charon killed, so no DELETE comes: the client's charon retries an SA
    // that carries nothing, which is a loss, and a drop within 15 s.
    ASSERT_TRUE(lab()->stopIkeServer("KILL"));
    // Taken once the server is stopped; the time until the drop goes into the test report as
    // drop_ms.
    const auto killed = std::chrono::steady_clock::now();
    ASSERT_TRUE(heard("disconnect", 1, 15s)) << "a lost server is a drop";
    RecordProperty("drop_ms", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now() - killed).count()));
    EXPECT_EQ(delegate_->calls().back().details->disconnectionType, 3);
    EXPECT_EQ(manager_->getCurrentVPNStatus(), 1);
    // The one process left in the client namespace is the service itself.
    EXPECT_TRUE(support::eventually([&] { return lab()->clientProcesses().size() == 1; }, 20s))
        << "the lost tunnel and its charon are gone";
    ASSERT_TRUE(lab()->startIkeServer());
    connect(KelvoProperties::initWithCity(city_, KelvoProtocol(protocol)));
    // The total is 2 because the delegate already heard the first connect.
    ASSERT_TRUE(heard("connect", 2)) << "a new connect works once the server is back";
    EXPECT_TRUE(lab()->ping(VpnLab::IkeTunnelAddress));

    manager_->disconnectVPN();
    ASSERT_TRUE(heard("disconnect", 2));
    EXPECT_TRUE(delegate_->calls().back().details->isDisconnectedManually);
    EXPECT_EQ(manager_->getCurrentVPNStatus(), 1);
    // The first connect gives 2, 3. The lost server goes straight to 1, without the 5 that the
    // user's own disconnect shows. The second connect gives 2, 3 again, and the disconnect 5, 1.
    EXPECT_EQ(states(), (std::vector<std::int64_t>{2, 3, 1, 2, 3, 5, 1}));
    EXPECT_TRUE(support::eventually([&] { return !lab()->hasDevice("ipsec0"); }, 20s)) << "charon's TUN goes";
    EXPECT_FALSE(tunnelRoutes()) << "the tunnel's routes go";
    // The resolver file must be back to its original text, with the server's name server gone.
    EXPECT_EQ(support::readTextFile(service_->resolver()), support::LabService::OriginalResolver);
    EXPECT_TRUE(support::eventually([&] { return lab()->clientProcesses().size() == 1; }, 20s))
        << "only the service is left in the namespace";
    EXPECT_TRUE(service_->leftovers().empty()) << "charon's private files are gone";
}

INSTANTIATE_TEST_SUITE_P(Protocols, IkeDialerProtocolTest, ::testing::Values("IKEV", "IPSEC"));

// The lab's three servers: without PFS, requiring PFS, offering only AES-GCM.
// Both protocols connect to each; IKEv2 also carries traffic across a CHILD_SA
// rekey the client starts and one the server starts (made at once here, where
// real lifetimes would take an hour), which against a server that requires
// PFS needs a key exchange the rekey offers.
TEST_F(IkeDialerSystemTest, ConnectsToServersThatRequirePfsOrOfferOnlyGcmAndSurvivesRekeys) {
    struct Case {
        const char* what;
        std::string_view address;
        const char* protocol;
        const char* negotiated;  // in the CHILD_SA charon lists after a rekey
    };
    const Case cases[] = {
        {"IKEv2, no PFS", VpnLab::ServerAddress, "IKEV", "AES_CBC-128"},
        {"IKEv2, as the demo run dials it", VpnLab::ServerAddress, "IKEV", nullptr},
        {"IKEv2, PFS required", VpnLab::IkePfsServerAddress, "IKEV", "MODP_2048"},
        {"IKEv2, AES-GCM only", VpnLab::IkeGcmServerAddress, "IKEV", "AES_GCM_16-256"},
        {"IPSec, no PFS", VpnLab::ServerAddress, "IPSEC", nullptr},
        {"IPSec, PFS required", VpnLab::IkePfsServerAddress, "IPSEC", nullptr},
        {"IPSec, AES-GCM only", VpnLab::IkeGcmServerAddress, "IPSEC", nullptr},
        {"IPSec, PFS with MODP-3072 required", VpnLab::IkeModp3072ServerAddress, "IPSEC", nullptr},
        {"IPSec, PFS with ECP-256 required", VpnLab::IkeEcp256ServerAddress, "IPSEC", nullptr},
        {"IPSec, PFS with Curve25519 required", VpnLab::IkeCurve25519ServerAddress, "IPSEC", nullptr},
    };
    // Counts connects over all the cases, since they share one delegate: the third case waits for
    // the third connect and later for the third disconnect.
    std::size_t connects = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto name = std::string(VpnLab::IkeServerName);
        // The case is picked by the word "demo" in its label, so rewording that label would
        // quietly turn it into another run with the usual server name.
        if (std::string_view(c.what).find("demo") != std::string_view::npos) {
            // The name the demo run's inventory gives the lab's data centre.
            auto inventory = nlohmann::json::parse(support::readTextFile(KORVEX_DEMO_INVENTORY));
            name = inventory["countries"][0]["cities"][0]["data_centers"][0]["hostname"].get<std::string>();
        }
        // Has to come before the connect, which builds its request from city_.
        placeServer(name, std::string(c.address));
        connect(KelvoProperties::initWithCity(city_, KelvoProtocol(c.protocol)));
        ASSERT_TRUE(heard("connect", ++connects)) << ::testing::PrintToString(delegate_->names());
        EXPECT_EQ(manager_->kelvoConnectionDetails()->serverIp, c.address);
        EXPECT_TRUE(lab()->ping(VpnLab::IkeTunnelAddress));
        // Cases without an expected algorithm check the connection and the ping, and skip the
        // rekeys.
        if (c.negotiated) {
            for (const char* side : {"client", "server"}) {
                SCOPED_TRACE(side);
                // Read before the rekey is asked for, so that a quick rekey is still seen as a
                // higher number.
                int before = childSerial();
                auto rekeyed = std::string(side) == "client" ? tunnelCharon({"--rekey", "--child", "korvex"})
                                                             : lab()->ikeServerControl({"--rekey", "--child", "lab"});
                ASSERT_TRUE(rekeyed.ok()) << rekeyed.output << rekeyed.error;
                EXPECT_TRUE(support::eventually([&] { return childSerial() > before; }, 10s)) << "a new CHILD_SA";
                auto listed = tunnelCharon({"--list-sas"}).output;
                // Looked for after a rekey because in IKEv2 the first CHILD_SA takes its keys from
                // the IKE exchange. A group of its own, such as MODP_2048, shows up only once a
                // rekey has made a new one.
                EXPECT_NE(listed.find(c.negotiated), std::string::npos) << listed;
                EXPECT_TRUE(lab()->ping(VpnLab::IkeTunnelAddress)) << "traffic passes after the rekey";
            }
            EXPECT_EQ(manager_->getCurrentVPNStatus(), 3) << "a rekey is no loss";
            // The delegate's record spans the earlier cases too, so a redial in any of them would
            // show here.
            auto names = delegate_->names();
            EXPECT_EQ(std::count(names.begin(), names.end(), "redialing"), 0);
        }
        manager_->disconnectVPN();
        ASSERT_TRUE(heard("disconnect", connects));
        // The next case must start with nothing but the service running, or its process and route
        // checks could see the old tunnel.
        EXPECT_TRUE(support::eventually([&] { return lab()->clientProcesses().size() == 1; }, 20s));
    }
}

// charon runs as its tunnel's engine identity with CAP_NET_ADMIN alone, not
// dumpable, started under the tunnel program's own capabilities; its control
// socket, in a folder of root's shared with that identity's group, answers the
// tunnel program and nobody else.
TEST_F(IkeDialerSystemTest, CharonRunsUnprivilegedButForNetworkAdministration) {
    connect(KelvoProperties::initWithCity(city_, KelvoProtocol("IKEV")));
    ASSERT_TRUE(heard("connect")) << ::testing::PrintToString(delegate_->names());
    pid_t charon = onlyProcess("charon");
    ASSERT_GT(charon, 0);
    ASSERT_TRUE(lab()->ping(VpnLab::IkeTunnelAddress)) << "traffic passes";
    // The values are raw fields from the kernel's status file. Uid and Gid hold four tab-separated
    // numbers, real, effective, saved and filesystem, so "0\t" at the start means root and nothing
    // longer.
    auto status = support::processStatus(charon);

    EXPECT_FALSE(status["Uid"].starts_with("0\t")) << status["Uid"];
    EXPECT_FALSE(status["Gid"].starts_with("0\t")) << status["Gid"];
    // stoul stops at the first tab and so gives the real uid.
    const auto uid = static_cast<uid_t>(std::stoul(status["Uid"]));
    EXPECT_TRUE(netext::isEngineIdentity(uid)) << status["Uid"];
    EXPECT_TRUE(status["Gid"].starts_with(std::to_string(uid) + "\t")) << "a group of its own: " << status["Gid"];
    // CAP_NET_ADMIN is number 12, so the mask is 0x1000, and the kernel's hexadecimal capability
    // fields must equal it exactly; one more bit fails the test.
    const std::uint64_t netAdmin = std::uint64_t(1) << CAP_NET_ADMIN;
    EXPECT_EQ(std::stoull(status["CapEff"], nullptr, 16), netAdmin);
    EXPECT_EQ(std::stoull(status["CapPrm"], nullptr, 16), netAdmin);
    // Only what carried CAP_NET_ADMIN across the start of charon's program.
    EXPECT_EQ(std::stoull(status["CapAmb"], nullptr, 16) & ~netAdmin, 0u) << status["CapAmb"];
    EXPECT_EQ(status["NoNewPrivs"], "1");
    // The bounding set limits what a process can gain by running another program, so these
    // capabilities must be missing there as well as from the effective set.
    auto bounding = std::stoull(status["CapBnd"], nullptr, 16);
    for (int capability : {CAP_SYS_PTRACE, CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
        EXPECT_EQ(bounding & (std::uint64_t(1) << capability), 0u) << capability;

    auto folder = ikeFolder();
    ASSERT_FALSE(folder.empty());
    struct stat info{};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u) << "root's, so the service's sweep removes it";
    // The mask drops the file type. 01770 gives owner and group full access and others none, and
    // the sticky bit keeps a group member from deleting or renaming entries it does not own.
    EXPECT_EQ(info.st_mode & 07777, 01770u);
    EXPECT_EQ(info.st_gid, static_cast<gid_t>(uid)) << "shared with charon's own group alone";
    struct stat memory{};
    // Linux gives the /proc files of a process that is not dumpable to root, so the owner of mem
    // shows the setting from outside.
    ASSERT_EQ(::stat(("/proc/" + std::to_string(charon) + "/mem").c_str(), &memory), 0);
    EXPECT_EQ(memory.st_uid, 0u) << "not dumpable";
    ASSERT_EQ(::stat((folder / "charon.vici").c_str(), &info), 0);
    // No permission bit for others on the socket itself, in addition to the closed folder around
    // it.
    EXPECT_EQ(info.st_mode & 0007, 0u);
    // Its own identity reaches it (the control); nobody and another tunnel's engine identity do not.
    const auto other = uid == netext::FirstEngineIdentity ? uid + 1 : netext::FirstEngineIdentity;
    // This success comes first to show that the socket is listening, so the two EACCES results
    // below come from permissions and not from a dead socket.
    EXPECT_EQ(connectAs(uid, uid, engineGroups(uid), folder / "charon.vici"), 0);
    EXPECT_EQ(connectAs(xpc::testing::nobody, xpc::testing::nogroup, {}, folder / "charon.vici"), EACCES);
    EXPECT_EQ(connectAs(other, other, engineGroups(other), folder / "charon.vici"), EACCES);

    manager_->disconnectVPN();
    ASSERT_TRUE(heard("disconnect"));
}

// The tunnel program killed: the service's sweep ends the charon it left, which
// would go on carrying traffic, and removes its folder, rule and routes; the
// next connect works. A killed charon leaves no rule or route either. A charon
// frozen when its tunnel dies never acts on its parent-death signal: only the
// sweep ends it.
TEST_F(IkeDialerSystemTest, AKilledTunnelOrCharonLeavesNothingBehindAndTheNextConnectWorks) {
    struct Case {
        const char* what;
        const char* killed;
        bool charonFrozen;
    };
    std::size_t connects = 0;
    // "KorvexPacketTun" is the program's name cut to 15 characters, the longest process name Linux
    // keeps. The full name would match nothing when compared with it.
    for (const auto& c : {Case{"tunnel program killed", "KorvexPacketTun", false}, Case{"charon killed", "charon", false},
                          Case{"tunnel program killed, its charon frozen", "KorvexPacketTun", true}}) {
        SCOPED_TRACE(c.what);
        connect(KelvoProperties::initWithCity(city_, KelvoProtocol("IKEV")));
        ASSERT_TRUE(heard("connect", ++connects));
        ASSERT_TRUE(lab()->ping(VpnLab::IkeTunnelAddress));
        // Taken before the kill, so the later checks follow this very process.
        pid_t charon = onlyProcess("charon");
        if (c.charonFrozen) {
            // A stopped process keeps signals other than SIGKILL and SIGCONT pending, so one sent
            // to it when its parent dies may have no effect.
            ASSERT_TRUE(sendSignal(charon, SIGSTOP));
        }
        ASSERT_TRUE(sendSignal(onlyProcess(c.killed), SIGKILL));
        // Each pass has one connect and one drop, so the number of disconnects equals the number
        // of connects.
        ASSERT_TRUE(heard("disconnect", connects)) << "the loss is a drop";
        EXPECT_TRUE(support::eventually([&] { return processes("charon").empty(); }, 15s)) << "no charon survives";
        // Signal 0 delivers nothing and just asks whether the pid exists. The second condition
        // covers a pid that still answers although no charon is listed.
        EXPECT_TRUE(support::eventually([&] { return ::kill(charon, 0) != 0 || processes("charon").empty(); }, 5s));
        EXPECT_TRUE(support::eventually([&] { return service_->leftovers().empty(); }, 10s)) << "the folder goes";
        EXPECT_TRUE(support::eventually([&] { return !charonRouting(); }, 10s))
            << lab()->ipInClient({"rule"}).output << lab()->ipInClient({"route", "show", "table", "220"}).output;
        EXPECT_FALSE(lab()->ping(VpnLab::IkeTunnelAddress)) << "no tunnel carries traffic any more";
    }
    // One more connect after the last case, since the loop itself proves recovery only from the
    // cases before it.
    connect(KelvoProperties::initWithCity(city_, KelvoProtocol("IKEV")));
    ASSERT_TRUE(heard("connect", ++connects)) << "the next connect succeeds";
    EXPECT_TRUE(lab()->ping(VpnLab::IkeTunnelAddress));
}

// A frozen charon is replaced as a frozen openvpn is: reported while it does
// not answer, then ended, and a fresh one carries the connection within 15 s.
TEST_F(IkeDialerSystemTest, AFrozenCharonIsReplacedAndTrafficReturnsWithinFifteenSeconds) {
    // Freezing charon leaves the process and its device in place, so the loss has to be noticed
    // from its silence. The user sees a redial and a second connect, with no new request.
    connect(KelvoProperties::initWithCity(city_, KelvoProtocol("IKEV")));
    ASSERT_TRUE(heard("connect"));
    pid_t charon = onlyProcess("charon");
    ASSERT_TRUE(sendSignal(charon, SIGSTOP));
    const auto frozen = std::chrono::steady_clock::now();
    EXPECT_TRUE(heard("redialing", 1, 10s)) << "a frozen engine is not reported as Connected";
    ASSERT_TRUE(heard("connect", 2, 15s)) << ::testing::PrintToString(delegate_->names());
    // What is left of the 15 s counted from the freeze: if the second connect took 9 s, the ping
    // has 6 s.
    EXPECT_TRUE(support::eventually([&] { return lab()->ping(VpnLab::IkeTunnelAddress); },
                                    std::chrono::duration_cast<std::chrono::milliseconds>(
                                        15s - (std::chrono::steady_clock::now() - frozen))))
        << "traffic passes again";
    EXPECT_TRUE(support::eventually([&] { return ::kill(charon, 0) != 0; }, 5s)) << "the frozen charon was ended";
    auto engines = processes("charon");
    // A new pid proves a replacement; the same pid would mean that the old charon had merely been
    // woken.
    EXPECT_TRUE(engines.size() == 1 && engines.front() != charon) << "one charon runs, and not the frozen one";
    // Long enough for a replacement that comes up and falls over again to change the status.
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(manager_->getCurrentVPNStatus(), 3) << "and stays so";
    manager_->disconnectVPN();
    ASSERT_TRUE(heard("disconnect"));
    EXPECT_TRUE(support::eventually([&] { return lab()->clientProcesses().size() == 1; }, 20s));
    EXPECT_TRUE(support::eventually([&] { return !charonRouting(); }, 10s));
}

// The user hangs up while a frozen charon is being replaced: the replacement is cut short.
TEST_F(IkeDialerSystemTest, ADisconnectWhileRedialingEndsTheTunnel) {
    connect(KelvoProperties::initWithCity(city_, KelvoProtocol("IKEV")));
    ASSERT_TRUE(heard("connect"));
    ASSERT_TRUE(sendSignal(onlyProcess("charon"), SIGSTOP));
    // The disconnect must fall into the time when the replacement is under way, so the test waits
    // for the redial and not for the second connect.
    ASSERT_TRUE(heard("redialing", 1, 10s));
    manager_->disconnectVPN();
    ASSERT_TRUE(heard("disconnect"));
    EXPECT_EQ(manager_->getCurrentVPNStatus(), 1);
    EXPECT_TRUE(support::eventually([&] { return lab()->clientProcesses().size() == 1; }, 20s))
        << "the tunnel and its charon are gone";
    // Checked without polling: once the client namespace is down to the service, the device and
    // its routes must already be gone.
    EXPECT_FALSE(lab()->hasDevice("ipsec0"));
    EXPECT_FALSE(tunnelRoutes());
}

// charon carries a parent-death signal: a killed tunnel program takes it along.
TEST_F(IkeDialerSystemTest, AKilledTunnelProgramLeavesNoCharonBehind) {
    connect(KelvoProperties::initWithCity(city_, KelvoProtocol("IKEV")));
    ASSERT_TRUE(heard("connect"));
    // Looked up through the lab's client namespace and by the full program name, which finds the
    // tunnel of this test's service.
    pid_t tunnel = lab()->clientProcessOf("KorvexPacketTunnel");
    // Must hold before the kill: with pid 0, kill() would signal the test's own process group, and
    // with -1 every process it may signal.
    ASSERT_GT(tunnel, 0) << "the service's tunnel process, started for this test";
    ASSERT_EQ(::kill(tunnel, SIGKILL), 0);
    ASSERT_TRUE(heard("disconnect"));
    EXPECT_TRUE(support::eventually([&] { return lab()->clientProcesses().size() == 1; }, 20s))
        << "charon ended with its tunnel program";
    // A device left behind would mean that something still holds it open.
    EXPECT_TRUE(support::eventually([&] { return !lab()->hasDevice("ipsec0"); }, 20s)) << "charon's TUN goes";
}

// Each refusal must come back as a dialError with its own code, with the engine's error kept
// underneath, and must leave neither tunnel nor charon.
TEST_F(IkeDialerSystemTest, ARefusedDialIsADialErrorAndLeavesNothingBehind) {
    // A CA of its own that never signed the lab server's certificate.
    auto otherCa = lab()->work() / "other-ca.crt";
    // Self-signed and valid for one day. -nodes leaves the key without a passphrase, so openssl
    // does not stop to ask for one.
    ASSERT_TRUE(support::runCommand("/usr/bin/openssl",
                                    {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                                     "-days", "1", "-subj", "/CN=Other CA", "-keyout", (lab()->work() / "other-ca.key").string(),
                                     "-out", otherCa.string()})
                    .ok());
    struct Case {
        const char* what;
        const char* protocol;
        std::string password;
        std::filesystem::path caFile;
        std::int64_t code;
        // This and the next two members have defaults so that most cases can leave them out. They
        // are filled by position, so a case that sets the last must spell out the two before it.
        std::string sharedSecret = std::string(VpnLab::IkeSharedSecret);
        std::string_view address = VpnLab::ServerAddress;
        const char* named = "";  // what the error's text names
    };
    const Case cases[] = {
        {"IKEv2, wrong password", "IKEV", "wrong", lab()->caFile(), IkeDialer::CredentialsRefusedCode},
        {"IPSec, wrong password", "IPSEC", "wrong", lab()->caFile(), IkeDialer::CredentialsRefusedCode},
        {"IPSec, wrong shared secret", "IPSEC", std::string(VpnLab::Password), lab()->caFile(),
         IkeDialer::CredentialsRefusedCode, "not the lab's secret", VpnLab::ServerAddress, "shared secret"},
        {"IPSec, a PFS group the client does not offer", "IPSEC", std::string(VpnLab::Password), lab()->caFile(),
         IkeDialer::NoProposalChosenCode, std::string(VpnLab::IkeSharedSecret), VpnLab::IkeModp1536ServerAddress},
        {"IKEv2, a server certificate the configured CA did not sign", "IKEV", std::string(VpnLab::Password), otherCa,
         IkeDialer::CertificateRefusedCode},
        {"IKEv2, a name the server has no configuration for", "IKEV", std::string(VpnLab::Password), lab()->caFile(),
         IkeDialer::UnknownIdentityCode},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new manager per case, because CA file and shared secret are fixed when it is made. The
        // wait below asks for the first dialError each time, so the delegate's record has to start
        // over as well.
        makeManager(c.caFile, c.sharedSecret);
        // The case is recognised by the code it expects. It keeps the server's real address and
        // changes only the name, so the server is reached and then turns the name down.
        placeServer(c.code == IkeDialer::UnknownIdentityCode ? "unknown.lab.test" : std::string(VpnLab::IkeServerName),
                    std::string(c.address));
        connect(KelvoProperties::initWithCity(city_, KelvoProtocol(c.protocol)), c.password);
        // The server's answer decides, well before charon would give up on retransmissions.
        ASSERT_TRUE(heard("dialError", 1, 5s)) << ::testing::PrintToString(delegate_->names());
        auto last = delegate_->calls().back();
        // Has to hold before the lines below read the error's fields.
        ASSERT_TRUE(last.error);
        EXPECT_EQ(last.error->domain, "KelvoSDK");
        EXPECT_EQ(last.error->code, c.code) << last.error->localizedDescription();
        EXPECT_NE(last.error->localizedDescription().find(c.named), std::string::npos) << last.error->localizedDescription();
        ASSERT_TRUE(last.error->underlying) << "the engine's own error stays underneath";
        EXPECT_EQ(last.error->underlying->domain, "KorvexIkeEngineErrorDomain");
        EXPECT_EQ(manager_->getCurrentVPNStatus(), 1);
        EXPECT_FALSE(lab()->ping(VpnLab::IkeTunnelAddress));
        // Waits for the failed tunnel to go before the next case builds its manager and dials.
        EXPECT_TRUE(support::eventually([&] { return lab()->clientProcesses().size() == 1; }, 20s))
            << "the failed tunnel and its charon are gone";
    }
}

TEST_F(IkeDialerSystemTest, TheAutomaticChoiceDialsIkev2FirstAndFallsThroughToOpenVPN) {
    auto automatic = [&] {
        // Built on each call, so it takes city_ as it stands at that moment.
        auto properties = KelvoProperties::initWithCity(city_, KelvoProtocol());
        properties.setUseLastSuccessfulDialedProtocol(true);
        return properties;
    };
    connect(automatic());
    ASSERT_TRUE(heard("connect"));
    EXPECT_EQ(manager_->kelvoConnectionDetails()->protocol->protocol, "IKEV");
    // IKEV answers at once, so there is one attempt.
    EXPECT_EQ(manager_->kelvoConnectionDetails()->connectionAttempts, 1);
    manager_->disconnectVPN();
    ASSERT_TRUE(heard("disconnect"));

    // A fresh manager, so the last protocol that connected does not come first.
    makeManager();
    // Nothing answers IKE from here on, while the lab's OpenVPN servers keep running for the
    // fallback.
    ASSERT_TRUE(lab()->stopIkeServer());
    connect(automatic());
    ASSERT_TRUE(heard("connect")) << ::testing::PrintToString(delegate_->names());
    EXPECT_EQ(manager_->kelvoConnectionDetails()->protocol->protocol, "UDP");
    // One failed IKEV dial and the UDP dial that connected make two attempts.
    EXPECT_EQ(manager_->kelvoConnectionDetails()->connectionAttempts, 2);
    // The ping goes to the OpenVPN server's own tunnel address, which shows that traffic takes the
    // tunnel the details name.
    EXPECT_TRUE(lab()->ping(VpnLab::serverTunnelAddress("udp")));
}

}  // namespace
}  // namespace kelvosdk
