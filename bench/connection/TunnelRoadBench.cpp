// The demo tunnel against plain openvpn, in the same lab namespaces and to the same
// server: the time from a connect request to Connected (through the SDK stand-in, the
// network-extension service and KorvexPacketTunnel, against `openvpn` started by hand
// until its "Initialization Sequence Completed"), the first connect of a freshly
// started service, which verifies its client then, and the throughput of a TCP stream
// through each tunnel, the app's with scramble off and on (a scrambling mirror in front
// of the server). Needs root; run by hand, never by the test suite.

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/Process.h"
#include "kelvosdk/KelvoControl.h"
#include "kelvosdk/KelvoManager.h"
#include "kelvosdk/KelvoManagerDelegate.h"
#include "kelvosdk/OpenVPNDialer.h"
#include "support/vpnlab/LabService.h"
#include "support/vpnlab/ScrambleMirror.h"
#include "support/vpnlab/VpnLab.h"
#include "TunnelBench.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using namespace kelvosdk;
using support::VpnLab;
using tunnelbench::ConnectedDelegate;
using tunnelbench::connectTime;

constexpr int StreamPort = 5201;
constexpr std::size_t StreamBytes = 64u << 20;

VpnLab* lab() { return tunnelbench::lab(); }

template <class Tunnel>
void throughput(benchmark::State& state, Tunnel& tunnel) {
    tunnelbench::throughput(state, tunnel, VpnLab::serverTunnelAddress("udp"), StreamPort, StreamBytes);
}

// The app's road: the SDK stand-in over the service and the tunnel program.
class AppTunnel {
public:
    AppTunnel(VpnLab& l, const fs::path& profiles) : service_(l, l.work() / "bench-run") {
        started_ = static_cast<bool>(service_.start());
        KelvoControl::reset();
        KelvoConfiguration configuration;
        configuration.appGroupIdentifier = "group.korvex.bench";
        configuration.tunnelProviderBundleIdentifier = "com.korvex.KorvexPacketTunnel";
        manager_ = KelvoManager::sharedInstanceWithKelvoConfiguration(configuration);
        manager_->setDelegate(delegate_);
        OpenVPNDialer::Settings settings;
        settings.profileDirectory = profiles;
        manager_->setDialer(OpenVPNDialer::make(settings));
        manager_->setKelvoCredential(KelvoCredential(std::string(VpnLab::Username), std::string(VpnLab::Password)));
        city_.cityId = 7;
        city_.country = "LB";
        city_.data_centers = std::vector<KelvoDatacenters>{
            {VpnLab::DataCentre, std::string(VpnLab::ServerAddress), 0, "dc70.lab.test"}};
        KelvoCountry country;
        country.country = "LB";
        country.cities = std::vector<KelvoCity>{city_};
        KelvoControl(manager_).setInventory({country});
    }
    ~AppTunnel() {
        manager_.reset();
        KelvoControl::reset();
        service_.stop();
    }
    bool ready() const { return started_; }
    bool up() {
        int before = delegate_->connects();
        manager_->connectWithProperties(KelvoProperties::initWithCity(city_, KelvoProtocol("UDP")), {}, {});
        return delegate_->waitConnect(before);
    }
    void down() {
        int before = delegate_->disconnects();
        manager_->disconnectVPN();
        delegate_->waitDisconnect(before);
        KelvoControl::drain();
    }

private:
    support::LabService service_;
    bool started_ = false;
    std::shared_ptr<KelvoManager> manager_;
    std::shared_ptr<ConnectedDelegate> delegate_ = std::make_shared<ConnectedDelegate>();
    KelvoCity city_;
};

// The lab's data-centre profile with scramble on, towards the mirror's port.
const korvex::Scramble BenchScramble{4, 11, "korvex mask"};
fs::path scrambledProfiles(VpnLab& l) {
    auto folder = l.work() / "bench-scrambled";
    fs::create_directories(folder);
    std::ofstream(folder / ("nas-" + std::to_string(VpnLab::DataCentre) + ".ovpn"))
        << l.clientProfile() << "scramble obfuscate \"" << BenchScramble.mask << "\"\nport "
        << support::ScrambleMirror::Port << "\n";
    return folder;
}

// Plain openvpn with the same profile, started in the client namespace.
class PlainTunnel {
public:
    explicit PlainTunnel(VpnLab& l) : lab_(l) {
        folder_ = l.work() / "bench-plain";
        fs::create_directories(folder_);
        std::ofstream(folder_ / "client.ovpn") << l.clientProfile("udp");
        std::ofstream(folder_ / "auth") << VpnLab::Username << "\n" << VpnLab::Password << "\n";
        fs::permissions(folder_ / "auth", fs::perms::owner_read | fs::perms::owner_write);
    }
    bool up() {
        fs::remove(folder_ / "log");
        process_ = std::make_unique<foundation::Process>(
            "/usr/sbin/ip", std::vector<std::string>{"netns", "exec", lab_.clientNamespace(), "/usr/sbin/openvpn",
                                                     "--config", (folder_ / "client.ovpn").string(), "--auth-user-pass",
                                                     (folder_ / "auth").string(), "--log", (folder_ / "log").string()});
        if (!process_->launch()) return false;
        return support::eventually(
            [&] { return support::readTextFile(folder_ / "log").find("Initialization Sequence Completed") != std::string::npos; },
            60s);
    }
    void down() {
        if (!process_) return;
        process_->terminate();
        process_->waitUntilExit(10s);
        process_.reset();
        support::eventually([&] { return !lab_.hasDevice("tun0"); }, 10s);
    }

private:
    VpnLab& lab_;
    fs::path folder_;
    std::unique_ptr<foundation::Process> process_;
};


void appConnect(benchmark::State& state) {
    if (!lab()) return state.SkipWithError("no lab (needs root, /dev/net/tun and openvpn)");
    AppTunnel tunnel(*lab(), lab()->profileFolder());
    if (!tunnel.ready()) return state.SkipWithError("no network-extension service");
    connectTime(state, tunnel);
}
// The first connect after the service starts: the service knows no client yet,
// so its client check verifies this program's file before the dial.
void appConnectFreshService(benchmark::State& state) {
    if (!lab()) return state.SkipWithError("no lab (needs root, /dev/net/tun and openvpn)");
    for (auto _ : state) {
        AppTunnel tunnel(*lab(), lab()->profileFolder());
        if (!tunnel.ready()) return state.SkipWithError("no network-extension service");
        auto begin = std::chrono::steady_clock::now();
        bool up = tunnel.up();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
        tunnel.down();
        if (!up) return state.SkipWithError("the tunnel did not come up");
    }
}
void plainConnect(benchmark::State& state) {
    if (!lab()) return state.SkipWithError("no lab (needs root, /dev/net/tun and openvpn)");
    PlainTunnel tunnel(*lab());
    connectTime(state, tunnel);
}
void appThroughput(benchmark::State& state) {
    if (!lab()) return state.SkipWithError("no lab (needs root, /dev/net/tun and openvpn)");
    AppTunnel tunnel(*lab(), lab()->profileFolder());
    if (!tunnel.ready()) return state.SkipWithError("no network-extension service");
    throughput(state, tunnel);
}
void appScrambledThroughput(benchmark::State& state) {
    if (!lab()) return state.SkipWithError("no lab (needs root, /dev/net/tun and openvpn)");
    support::ScrambleMirror mirror(lab()->name() + "s", BenchScramble, false);
    if (!mirror.listening()) return state.SkipWithError("no scramble mirror in front of the server");
    AppTunnel tunnel(*lab(), scrambledProfiles(*lab()));
    if (!tunnel.ready()) return state.SkipWithError("no network-extension service");
    throughput(state, tunnel);
}
void plainThroughput(benchmark::State& state) {
    if (!lab()) return state.SkipWithError("no lab (needs root, /dev/net/tun and openvpn)");
    PlainTunnel tunnel(*lab());
    throughput(state, tunnel);
}

BENCHMARK(appConnect)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(appConnectFreshService)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(plainConnect)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(appThroughput)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(appScrambledThroughput)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(plainThroughput)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
