// The WireGuard road against wireguard-go configured by hand with `wg`, in the same
// lab namespaces and to the same server: the time from a connect request to Connected
// (through the SDK stand-in, its peer route, the network-extension service and
// KorvexPacketTunnel, against a device set up by hand until wireguard-go itself says it
// received the first handshake response, read from its output as it comes), and
// the throughput of a TCP stream through each tunnel. `connectSideBySide` alternates
// the two connects round by round and prints both medians and their ratio; so do
// `firstConnectSideBySide` (the app's key is new each round, so it registers it) and
// `forgottenPeerSideBySide` (the server lost every key before each round). Needs root;
// run by hand, never by the test suite.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Process.h"
#include "keychain/testing/MemoryStore.h"
#include "kelvosdk/testing/KelvoControl.h"
#include "kelvosdk/KelvoManager.h"
#include "kelvosdk/KelvoManagerDelegate.h"
#include "kelvosdk/WireGuardDialer.h"
#include "support/LocalHttpsServer.h"
#include "support/TestPki.h"
#include "support/backend/WireGuardRoutes.h"
#include "support/vpnlab/LabService.h"
#include "support/vpnlab/LabWireGuardServer.h"
#include "support/vpnlab/VpnLab.h"
#include "../connection/TunnelBench.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using namespace kelvosdk;
using support::VpnLab;
using tunnelbench::ConnectedDelegate;
using tunnelbench::connectTime;

constexpr int StreamPort = 5202;
constexpr std::size_t StreamBytes = 64u << 20;
constexpr const char* PlainAddress = "10.235.0.3";

VpnLab* lab() {
    return tunnelbench::lab([](VpnLab& l) { return l.startWireGuardServer(); });
}

template <class Tunnel>
void throughput(benchmark::State& state, Tunnel& tunnel) {
    tunnelbench::throughput(state, tunnel, std::string(VpnLab::WireGuardServerTunnel), StreamPort, StreamBytes);
}

// The app's road: the SDK stand-in over the service and the tunnel program.
class AppTunnel {
public:
    explicit AppTunnel(VpnLab& l) : service_(l, l.work() / "wg-bench-run"), backend_(pki_.server()) {
        started_ = static_cast<bool>(service_.start());
        server_ = support::labWireGuardServer(l);
        backend_.route("POST", std::string(support::wireGuardPeerPath),
                       [this](const support::RecordedRequest& request) { return support::wireGuardPeerReply(server_, request); });
        WireGuardDialer::Settings settings;
        settings.peerUrl = backend_.url(std::string(support::wireGuardPeerPath));
        settings.extraCaFile = pki_.ca().certificate;
        settings.keychainStore = std::make_shared<keychain::MemoryStore>();
        road_.emplace(WireGuardDialer::make(settings), "WireGuard", "dc70.lab.test");
    }
    ~AppTunnel() {
        road_.reset();
        service_.stop();
    }
    bool ready() const { return started_; }
    bool up() { return road_->up(); }
    void down() { road_->down(); }

private:
    support::LabService service_;
    support::TestPki pki_;
    support::LocalHttpsServer backend_;
    support::WireGuardServer server_;
    bool started_ = false;
    std::optional<tunnelbench::AppRoad> road_;
};

// wireguard-go and `wg` by hand in the client namespace, with a key of its own.
class PlainTunnel {
public:
    explicit PlainTunnel(VpnLab& l) : lab_(l), device_("kvwb" + std::to_string(::getpid())) {
        folder_ = l.work() / "wg-bench-plain";
        fs::create_directories(folder_);
        fs::permissions(folder_, fs::perms::owner_all);
        auto key = WireGuardKeyPair::generate();
        ok_ = key && l.addWireGuardPeer(key->publicKey, PlainAddress);
        if (!ok_) return;
        publicKey_ = key->publicKey;
        auto file = folder_ / "wg.conf";
        std::ofstream(file) << "";
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
        std::ofstream(file) << "[Interface]\nPrivateKey = " << key->privateKey << "\n\n[Peer]\nPublicKey = "
                            << l.wireGuardServerPublicKey() << "\nEndpoint = " << VpnLab::ServerAddress << ':'
                            << VpnLab::WireGuardPort << "\nAllowedIPs = 10.235.0.0/24\nPersistentKeepalive = 25\n";
    }
    // The server learns the key again, as a user would add it by hand after the server lost it.
    bool admit() { return ok_ && lab_.addWireGuardPeer(publicKey_, PlainAddress); }
    bool up() {
        if (!ok_) return false;
        daemon_ = std::make_unique<foundation::Process>("/usr/bin/wireguard-go", std::vector<std::string>{"-f", device_});
        auto environment = foundation::Process::inheritedEnvironment();
        environment["WG_PROCESS_FOREGROUND"] = "1";
        environment["LOG_LEVEL"] = "verbose";
        daemon_->setEnvironment(environment);
        auto watch = std::make_shared<tunnelbench::OutputWatch>();
        daemon_->setStandardOutputHandler([watch](std::string_view chunk) { watch->read(chunk); });
        daemon_->setStandardErrorHandler([watch](std::string_view chunk) { watch->read(chunk); });
        // Born in the client namespace without `ip netns exec`, as a user starts it there.
        if (!tunnelbench::inNamespace(lab_.clientNamespace(), [&] { return static_cast<bool>(daemon_->launch()); }))
            return false;
        if (!watch->waitFor("UAPI listener started", 10s) ||
            !tunnelbench::waitUntilListening("/var/run/wireguard/" + device_ + ".sock", 10s))
            return false;
        bool configured = lab_.ipInClient({"address", "add", std::string(PlainAddress) + "/32", "dev", device_}).ok() &&
                          lab_.ipInClient({"link", "set", device_, "mtu", "1420", "up"}).ok() &&
                          lab_.ipInClient({"route", "add", "10.235.0.0/24", "dev", device_}).ok() &&
                          lab_.execInClient({"/usr/bin/wg", "setconf", device_, (folder_ / "wg.conf").string()}).ok();
        return configured && watch->waitFor("Received handshake response", 60s);
    }
    void down() {
        if (!daemon_) return;
        daemon_->terminate();
        daemon_->waitUntilExit(10s);
        daemon_.reset();
        support::eventually([&] { return !lab_.hasDevice(device_); }, 10s);
    }

private:
    VpnLab& lab_;
    std::string device_;
    fs::path folder_;
    bool ok_ = false;
    std::string publicKey_;
    std::unique_ptr<foundation::Process> daemon_;
};


void appConnect(benchmark::State& state) {
    if (!lab()) return state.SkipWithError("no lab (needs root, /dev/net/tun, openvpn and wireguard-go)");
    AppTunnel tunnel(*lab());
    if (!tunnel.ready()) return state.SkipWithError("no network-extension service");
    connectTime(state, tunnel);
}
void plainConnect(benchmark::State& state) {
    if (!lab()) return state.SkipWithError("no lab (needs root, /dev/net/tun, openvpn and wireguard-go)");
    PlainTunnel tunnel(*lab());
    connectTime(state, tunnel);
}
void appThroughput(benchmark::State& state) {
    if (!lab()) return state.SkipWithError("no lab (needs root, /dev/net/tun, openvpn and wireguard-go)");
    AppTunnel tunnel(*lab());
    if (!tunnel.ready()) return state.SkipWithError("no network-extension service");
    throughput(state, tunnel);
}
void plainThroughput(benchmark::State& state) {
    if (!lab()) return state.SkipWithError("no lab (needs root, /dev/net/tun, openvpn and wireguard-go)");
    PlainTunnel tunnel(*lab());
    throughput(state, tunnel);
}

void connectSideBySide(benchmark::State& state) {
    if (!lab()) return state.SkipWithError("no lab (needs root, /dev/net/tun, openvpn and wireguard-go)");
    AppTunnel app(*lab());
    if (!app.ready()) return state.SkipWithError("no network-extension service");
    PlainTunnel plain(*lab());
    tunnelbench::connectSideBySide(state, app, plain);
}

// Rounds in alternating order: before each, `prepare` (untimed) sets the scene; the
// app's connect and the by-hand one are timed from the request to the first handshake.
template <class Prepare>
void sideBySide(benchmark::State& state, Prepare prepare) {
    if (!lab()) return state.SkipWithError("no lab (needs root, /dev/net/tun, openvpn and wireguard-go)");
    const auto rounds = static_cast<int>(state.range(0));
    PlainTunnel plain(*lab());
    std::vector<double> app, byHand, ratios;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            auto timePlain = [&] {
                if (!plain.admit()) return false;
                auto begin = std::chrono::steady_clock::now();
                bool up = plain.up();
                byHand.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
                plain.down();
                return up;
            };
            if (round % 2 == 0 && !timePlain()) return state.SkipWithError("wireguard-go by hand did not come up");
            {
                auto tunnel = prepare();
                if (!tunnel) return state.SkipWithError("the app's tunnel could not be prepared");
                auto begin = std::chrono::steady_clock::now();
                bool up = tunnel->up();
                app.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
                tunnel->down();
                if (!up) return state.SkipWithError("the app's tunnel did not come up");
            }
            if (round % 2 == 1 && !timePlain()) return state.SkipWithError("wireguard-go by hand did not come up");
            ratios.push_back(app.back() / byHand.back());
        }
    }
    state.counters["app_ms"] = tunnelbench::median(app) * 1e3;
    state.counters["plain_ms"] = tunnelbench::median(byHand) * 1e3;
    state.counters["app_ratio"] = tunnelbench::median(ratios);
}

// A fresh key store each round: the app's first connect registers its key.
void firstConnectSideBySide(benchmark::State& state) {
    std::unique_ptr<AppTunnel> tunnel;
    sideBySide(state, [&]() -> AppTunnel* {
        tunnel.reset();
        tunnel = std::make_unique<AppTunnel>(*lab());
        return tunnel->ready() ? tunnel.get() : nullptr;
    });
}
// The server forgot every key before each round: the app dials with its kept answer,
// hears nothing and registers again; the by-hand side adds its key again, untimed.
void forgottenPeerSideBySide(benchmark::State& state) {
    if (!lab()) return state.SkipWithError("no lab (needs root, /dev/net/tun, openvpn and wireguard-go)");
    AppTunnel tunnel(*lab());
    if (!tunnel.ready() || !tunnel.up()) return state.SkipWithError("the app's first connect failed");
    tunnel.down();
    sideBySide(state, [&]() -> AppTunnel* { return lab()->forgetWireGuardPeers() ? &tunnel : nullptr; });
}

BENCHMARK(appConnect)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(connectSideBySide)->Arg(11)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(plainConnect)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(firstConnectSideBySide)->Arg(5)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(forgottenPeerSideBySide)->Arg(5)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(appThroughput)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(plainThroughput)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
