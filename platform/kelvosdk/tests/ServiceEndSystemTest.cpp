#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "WireGuardLabTest.h"
#include "kelvosdk/IkeDialer.h"
#include "kelvosdk/OpenVPNDialer.h"

namespace kelvosdk {
namespace {

using namespace std::chrono_literals;
using support::LabService;
using support::VpnLab;

const auto* labEnvironment = ::testing::AddGlobalTestEnvironment(new support::VpnLabEnvironment);

struct Engine {
    const char* protocol;
    const char* process;  // its command name, cut at 15 characters
};

// Every kind of end of the services while a tunnel is up, for each engine: what
// the machine had before the tunnel is what it has once the service is gone
// (SIGTERM to the whole unit) or back (SIGKILL, then started as its unit
// restarts it, with no client); and the next connect works.
class ServiceEndSystemTest : public WireGuardLabTest, public ::testing::WithParamInterface<Engine> {
protected:
    void SetUp() override {
        WireGuardLabTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        const std::string protocol = GetParam().protocol;
        if (protocol == "UDP") {
            ASSERT_TRUE(lab()->restartServer("udp"));
        }
        if (protocol == "IKEV") {
            ASSERT_TRUE(lab()->startIkeServer());
        }
    }

    void TearDown() override {
        const bool ike = std::string(GetParam().protocol) == "IKEV";
        WireGuardLabTest::TearDown();
        if (ike && lab()) (void)lab()->stopIkeServer();
    }

    void connectOnce(std::size_t connectsBefore) {
        const std::string protocol = GetParam().protocol;
        if (protocol == "WireGuard") {
            placeServer("dc70.lab.test");
            connect();
        } else {
            auto configuration = labConfiguration();
            configuration.ipsecSharedSecret = std::string(VpnLab::IkeSharedSecret);
            OpenVPNDialer::Settings openvpn;
            openvpn.profileDirectory = lab()->profileFolder();
            IkeDialer::Settings ike;
            ike.caFile = lab()->caFile();
            makeManager(configuration, OpenVPNDialer::make(openvpn, IkeDialer::make(ike)),
                        protocol == "IKEV" ? std::string(VpnLab::IkeServerName) : std::string("dc70.lab.test"));
            LabDialTest::connect(KelvoProperties::initWithCity(city_, KelvoProtocol(protocol)));
            connectsBefore = 0;  // a new manager hears afresh
        }
        ASSERT_TRUE(heard("connect", connectsBefore + 1)) << ::testing::PrintToString(delegate_->names());
        ASSERT_TRUE(support::eventually([&] { return !leftOf().empty(); }, 5s)) << "the tunnel changed the machine";
    }

    // What of a tunnel is on the machine; empty when nothing is.
    std::string leftOf() const {
        std::string left;
        auto resolver = support::readTextFile(service_->resolver());
        if (resolver != LabService::OriginalResolver) left += "resolver: " + resolver + "\n";
        auto links = lab()->ipInClient({"-o", "link", "show"}).output;
        for (const char* device : {": kvov", ": kvwg", ": ipsec"})
            if (links.find(device) != std::string::npos) left += "device " + std::string(device + 2) + "\n";
        for (const char* family : {"-4", "-6"}) {
            auto rules = lab()->ipInClient({family, "rule", "show"}).output;
            for (const char* rule : {"5300:", "5301:", "5302:", "lookup 220"})
                if (rules.find(rule) != std::string::npos) left += std::string(family) + " rule " + rule + "\n";
            // The tunnel marks what it adds with its own protocol number (0x4b).
            auto marked = lab()->ipInClient({family, "route", "show", "table", "all", "proto", "75"}).output;
            if (!marked.empty()) left += std::string(family) + " routes: " + marked;
            auto charons = lab()->ipInClient({family, "route", "show", "table", "220"}).output;
            if (!charons.empty()) left += std::string(family) + " table 220: " + charons;
        }
        std::error_code ec;
        for (std::filesystem::directory_iterator it(service_->runtime(), ec), end; !ec && it != end; it.increment(ec))
            if (it->path().filename().string().starts_with("routes-")) left += "record " + it->path().string() + "\n";
        for (const auto& path : service_->leftovers()) left += "file " + path.string() + "\n";
        return left;
    }

    // The service as a unit runs it where no systemd runs: under korvex-supervise,
    // which starts it for a client and again, at once, when it fails.
    void superviseService() {
        service_.reset();
        const std::filesystem::path bin = std::getenv("KORVEX_BIN_DIR");
        const auto runtime = lab()->work() / ("end-supervised-" + std::to_string(counter()++));
        service_ = std::make_unique<LabService>(
            *lab(), runtime,
            std::vector<std::string>{(bin / "korvex-supervise").string(), (runtime / "netext.sock").string(), "--",
                                     (bin / "KorvexNetworkExtension").string()});
        auto started = service_->start();
        ASSERT_TRUE(started) << started.error().localizedDescription();
    }

    void nextConnectWorks(std::size_t connectsBefore) {
        ASSERT_NO_FATAL_FAILURE(connectOnce(connectsBefore));
        auto names = delegate_->names();
        const auto disconnects = static_cast<std::size_t>(std::count(names.begin(), names.end(), "disconnect"));
        manager_->disconnectVPN();
        ASSERT_TRUE(heard("disconnect", disconnects + 1));
        EXPECT_TRUE(support::eventually([&] { return leftOf().empty(); }, 10s)) << leftOf();
    }
};

// systemd's stop under the default kill mode: SIGTERM to service, tunnel program
// and engine at once. The service exits only once everything is undone.
TEST_P(ServiceEndSystemTest, SigtermToTheWholeUnitLeavesTheMachineAsItWasBeforeTheServiceExits) {
    ASSERT_NO_FATAL_FAILURE(connectOnce(0));
    std::vector<pid_t> unit = {service_->pid(), onlyProcess("KorvexPacketTun"), onlyProcess(GetParam().process)};
    for (pid_t pid : unit) ASSERT_GT(pid, 0);
    for (pid_t pid : unit) ASSERT_TRUE(sendSignal(pid, SIGTERM));
    ASSERT_TRUE(support::eventually([&] { return service_->pid() == 0; }, 40s)) << "the service ends";
    // Read at once: nothing is left running that could still mend anything.
    const auto left = leftOf();
    const auto running = lab()->clientProcesses();
    EXPECT_TRUE(left.empty()) << left;
    EXPECT_TRUE(running.empty()) << running.size() << " processes outlived the service";
    ASSERT_TRUE(heard("disconnect")) << "the end is a drop";

    auto restarted = service_->start();
    ASSERT_TRUE(restarted) << restarted.error().localizedDescription();
    nextConnectWorks(1);
}

// A crash of service and tunnel program together: nothing of theirs runs to
// clean up. The service is started again at once, as its unit restarts it,
// with no client waiting; its start undoes it all within 5 s.
TEST_P(ServiceEndSystemTest, SigkillOfServiceAndTunnelIsUndoneByTheRestartedServiceWithNoClient) {
    ASSERT_NO_FATAL_FAILURE(superviseService());
    ASSERT_NO_FATAL_FAILURE(connectOnce(0));
    pid_t service = onlyProcess("KorvexNetworkEx");
    pid_t tunnel = onlyProcess("KorvexPacketTun");
    pid_t engine = onlyProcess(GetParam().process);
    ASSERT_TRUE(sendSignal(tunnel, SIGKILL));
    ASSERT_TRUE(sendSignal(service, SIGKILL));
    const auto killedAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(heard("disconnect")) << "the lost service is a drop";
    EXPECT_TRUE(support::eventually([&] { return processes("KorvexNetworkEx").size() == 1 &&
                                                 processes("KorvexNetworkEx").front() != service; }, 5s))
        << "a new service runs, though no client asked for one";
    EXPECT_TRUE(support::eventually([&] { return leftOf().empty(); },
                                    std::chrono::duration_cast<std::chrono::milliseconds>(
                                        5s - (std::chrono::steady_clock::now() - killedAt))))
        << leftOf();
    EXPECT_TRUE(support::eventually([&] { return ::kill(engine, 0) != 0; }, 5s)) << "the engine ended with its tunnel";
    nextConnectWorks(1);
}

INSTANTIATE_TEST_SUITE_P(Engines, ServiceEndSystemTest,
                         ::testing::Values(Engine{"UDP", "openvpn"}, Engine{"WireGuard", "wireguard-go"},
                                           Engine{"IKEV", "charon"}),
                         [](const auto& info) { return std::string(info.param.protocol); });

}  // namespace
}  // namespace kelvosdk
