/*
 * Checks with real processes and a lab server what the manager reports after a fault, and what
 * remains on the machine. Each test first brings up a proven connection through connectAndCheck,
 * then signals processes or cancels, waits for the delegate's event, and polls until resolver,
 * folders and processes are as expected. Events are counted over the whole test, so a later
 * connect or drop is awaited by its running number.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "LabDialTest.h"
#include "kelvosdk/OpenVPNDialer.h"
#include "support/vpnlab/VpnLabEnvironment.h"

namespace kelvosdk {
namespace {

using namespace std::chrono_literals;
using support::LabService;
using support::VpnLab;

// Registered during static initialisation because GoogleTest needs its environments before the
// tests run. GoogleTest owns the object and deletes it.
const auto* labEnvironment = ::testing::AddGlobalTestEnvironment(new support::VpnLabEnvironment);

// The connection road broken on purpose: the tunnel program, its service and
// openvpn are killed or frozen while the SDK reports Connected.
class ConnectionFaultsSystemTest : public LabDialTest {
protected:
    void SetUp() override {
        KORVEX_REQUIRE_VPN_LAB();
        ASSERT_TRUE(lab()->restartServer("udp"));
        startService("faults-");
        // A fatal assertion inside startService leaves only that function, so SetUp has to stop by
        // itself before it builds a manager without a service.
        if (HasFatalFailure()) return;
        OpenVPNDialer::Settings settings;
        settings.profileDirectory = lab()->profileFolder();
        makeManager(labConfiguration(), OpenVPNDialer::make(settings));
        manager_->setKelvoCredential(KelvoCredential(std::string(VpnLab::Username), std::string(VpnLab::Password)));
    }

    void serviceStopped(const LabService& service) override {
        // ADD_FAILURE does not end the function, so every leftover is listed and not just the
        // first.
        for (const auto& left : service.leftovers()) ADD_FAILURE() << "left behind: " << left;
    }

    // Connects and checks that the tunnel really carries traffic and set the resolver.
    void connectAndCheck(std::size_t connectsBefore) {
        // The count keeps an old event from passing for the new one: a second connection is called
        // with 1 and waits for the second connect. The assertions leave only this helper, which is
        // why callers wrap it in ASSERT_NO_FATAL_FAILURE.
        manager_->connectWithProperties(KelvoProperties::initWithCity(city_, KelvoProtocol("UDP")), {}, {});
        ASSERT_TRUE(heard("connect", connectsBefore + 1)) << "the dial reaches Connected";
        ASSERT_TRUE(lab()->ping(VpnLab::serverTunnelAddress("udp")));
        ASSERT_NE(resolver().find(std::string(VpnLab::PushedNameserver)), std::string::npos) << resolver();
    }

    std::string resolver() const { return support::readTextFile(service_->resolver()); }
    // Compares the whole text, so even one line added to the original counts as changed.
    bool resolverIsOriginal() const { return resolver() == LabService::OriginalResolver; }

    // Signal 0 delivers nothing and only tests the pid. The pid must be positive, since zero and
    // negative values address process groups. A process that has ended but was not yet reaped
    // still counts as present.
    static bool gone(pid_t pid) { return pid > 0 && ::kill(pid, 0) != 0; }
};

TEST_F(ConnectionFaultsSystemTest, AKilledTunnelLeavesTheOriginalResolverNoFolderAndANewConnectWorks) {
    ASSERT_NO_FATAL_FAILURE(connectAndCheck(0));
    pid_t tunnel = onlyProcess("KorvexPacketTun");
    ASSERT_TRUE(sendSignal(tunnel, SIGKILL));
    ASSERT_TRUE(heard("disconnect")) << "the tunnel's death is a drop";
    EXPECT_EQ(delegate_->calls().back().details->disconnectionType, 3);
    // Polled, because the clean-up may finish after the drop has been reported.
    EXPECT_TRUE(support::eventually([&] { return resolverIsOriginal(); }, 10s)) << resolver();
    EXPECT_TRUE(support::eventually([&] { return service_->leftovers().empty(); }, 10s)) << "the tunnel's folder goes";
    EXPECT_TRUE(support::eventually([&] { return processes("openvpn").empty() && !lab()->hasOpenVPNDevice(); }, 10s));

    // The next tunnel must not take the killed one's resolver file for the original.
    ASSERT_NO_FATAL_FAILURE(connectAndCheck(1));
    manager_->disconnectVPN();
    ASSERT_TRUE(heard("disconnect", 2));
    EXPECT_TRUE(support::eventually([&] { return resolverIsOriginal(); }, 10s)) << resolver();
}

TEST_F(ConnectionFaultsSystemTest, AServiceKilledWhileConnectedFindsTheOriginalResolverAfterItsRestart) {
    struct Case {
        const char* name;
        bool tunnelsKilledToo;  // as when the whole service unit is killed
    };
    // Counts the connections made, and each round also ends in one drop. The rounds pass 0 and 1
    // and wait for drops 1 and 2; the last connect passes 2 and waits for the third connection,
    // made after two service restarts.
    std::size_t connects = 0;
    for (const auto& c : {Case{"service alone", false}, Case{"service and its tunnels", true}}) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(connectAndCheck(connects++));
        // Taken while the connection is up, so the pids belong to the tunnels of this round.
        auto tunnels = processes("KorvexPacketTun");
        service_->kill();
        if (c.tunnelsKilledToo) {
            // The result is not checked, so a tunnel that has already ended does not fail the
            // case.
            for (auto pid : tunnels) sendSignal(pid, SIGKILL);
            ASSERT_TRUE(support::eventually([&] { return lab()->clientProcesses().empty(); }, 10s))
                << "openvpn ends with its management client";
            // These two checks make the later ones meaningful: the traces are still there now, so
            // it is the restart that removes them.
            EXPECT_FALSE(resolverIsOriginal()) << "nobody was left to restore the resolver";
            EXPECT_FALSE(service_->leftovers().empty()) << "nobody was left to remove the tunnel's folder";
        } else {
            ASSERT_TRUE(support::eventually([&] { return lab()->clientProcesses().empty(); }, 20s))
                << "an orphaned tunnel stops by itself";
        }
        ASSERT_TRUE(heard("disconnect", connects)) << "the lost service is a drop";

        auto restarted = service_->start();
        ASSERT_TRUE(restarted) << restarted.error().localizedDescription();
        // Not polled: the resolver has to be restored by the time start returns.
        EXPECT_TRUE(resolverIsOriginal()) << resolver();
        EXPECT_TRUE(service_->leftovers().empty());
        EXPECT_FALSE(std::filesystem::exists(service_->runtime() / "resolver.original"));
    }
    ASSERT_NO_FATAL_FAILURE(connectAndCheck(connects));
}

// The app read Connecting and cancels, but the connect finished meanwhile: the
// cancel still ends the real tunnel.
TEST_F(ConnectionFaultsSystemTest, ACancelThatMeetsAFinishedConnectEndsTheTunnel) {
    ASSERT_NO_FATAL_FAILURE(connectAndCheck(0));
    manager_->cancelVPN();
    ASSERT_TRUE(heard("disconnect"));
    EXPECT_TRUE(delegate_->calls().back().details->isCancelled);
    EXPECT_EQ(manager_->getCurrentVPNStatus(), 1);
    // The service itself is among the client processes, so one is expected here, whereas the test
    // that kills the service waits for none.
    EXPECT_TRUE(support::eventually([&] { return lab()->clientProcesses().size() == 1; }, 10s))
        << "only the service is left: no tunnel, no openvpn";
    EXPECT_FALSE(lab()->ping(VpnLab::serverTunnelAddress("udp")));
    EXPECT_TRUE(support::eventually([&] { return resolverIsOriginal(); }, 10s)) << resolver();
}

TEST_F(ConnectionFaultsSystemTest, AKilledOpenvpnIsReportedAsADropAtOnce) {
    ASSERT_NO_FATAL_FAILURE(connectAndCheck(0));
    pid_t openvpn = onlyProcess("openvpn");
    auto killed = std::chrono::steady_clock::now();
    ASSERT_TRUE(sendSignal(openvpn, SIGKILL));
    // Measured well under a second; the bound leaves room for a loaded machine.
    ASSERT_TRUE(heard("disconnect", 1, 3s)) << "the engine's exit is seen without waiting for a time-out";
    // Reached only if the drop was heard in time. The clock was read before the signal was sent,
    // so the figure covers the signal, the detection and the wait in heard.
    RecordProperty("drop_ms", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now() - killed).count()));
    EXPECT_EQ(delegate_->calls().back().details->disconnectionType, 3);
    EXPECT_EQ(manager_->getCurrentVPNStatus(), 1);
    EXPECT_TRUE(support::eventually([&] { return resolverIsOriginal(); }, 10s)) << resolver();
    // Only openvpn was signalled; the tunnel program has to end as a consequence.
    EXPECT_TRUE(support::eventually([&] { return processes("KorvexPacketTun").empty(); }, 10s));
}

TEST_F(ConnectionFaultsSystemTest, AFrozenOpenvpnIsRedialedAndReplaced) {
    ASSERT_NO_FATAL_FAILURE(connectAndCheck(0));
    pid_t frozen = onlyProcess("openvpn");
    // A stopped process keeps its pid, sockets and device, so there is no exit to notice as in the
    // SIGKILL test, only silence.
    ASSERT_TRUE(sendSignal(frozen, SIGSTOP));
    ASSERT_TRUE(heard("redialing", 1, 10s)) << "a frozen engine is not reported as Connected";
    // The fresh engine, on the device kept for it, may have connected already.
    auto status = manager_->getCurrentVPNStatus();
    // The status may be read on either side of the reconnect. A 3 is accepted only with a second
    // connect event, since otherwise it could be left from the first connection.
    EXPECT_TRUE(status == 4 || (status == 3 && heard("connect", 2, 10s))) << status;
    // A stopped process does not act on an ordinary SIGTERM until it is continued, while SIGKILL
    // ends it even so.
    EXPECT_TRUE(support::eventually([&] { return gone(frozen); }, 10s)) << "the frozen openvpn is ended";

    ASSERT_TRUE(heard("connect", 2)) << "a fresh engine connects again";
    auto engines = processes("openvpn");
    // The size is tested first, so front is not called on an empty list.
    EXPECT_TRUE(engines.size() == 1 && engines.front() != frozen) << "one engine runs, and not the frozen one";
    EXPECT_EQ(manager_->getCurrentVPNStatus(), 3);
    EXPECT_TRUE(support::eventually([&] { return lab()->ping(VpnLab::serverTunnelAddress("udp")); }, 20s))
        << "Connected again means traffic again";
    manager_->disconnectVPN();
    ASSERT_TRUE(heard("disconnect"));
    EXPECT_TRUE(support::eventually([&] { return resolverIsOriginal(); }, 10s)) << resolver();
}

}  // namespace
}  // namespace kelvosdk
