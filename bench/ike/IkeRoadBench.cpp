// The IKEv2 road against charon configured by hand, in the same lab namespaces and
// to the same charon server: the time from a connect request to Connected (through
// the SDK stand-in, the network-extension service and KorvexPacketTunnel's charon,
// against a charon started by hand, its control socket tried every millisecond, and
// dialled with `swanctl --initiate`, which returns once the child SA is up), and the
// throughput of a TCP stream through each tunnel. `connectSideBySide` alternates the
// two connects round by round and prints both medians and their ratio. Needs root;
// run by hand, never by the test suite.

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "foundation/Process.h"
#include "kelvosdk/IkeDialer.h"
#include "kelvosdk/testing/KelvoControl.h"
#include "kelvosdk/KelvoManager.h"
#include "kelvosdk/KelvoManagerDelegate.h"
#include "kelvosdk/OpenVPNDialer.h"
#include "support/vpnlab/LabService.h"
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
constexpr std::size_t StreamBytes = 32u << 20;

VpnLab* lab() {
    return tunnelbench::lab([](VpnLab& l) { return l.startIkeServer(); });
}

template <class Tunnel>
void throughput(benchmark::State& state, Tunnel& tunnel) {
    tunnelbench::throughput(state, tunnel, std::string(VpnLab::IkeTunnelAddress), StreamPort, StreamBytes);
}

// The app's road: the SDK stand-in over the service and the tunnel program's charon.
class AppTunnel {
public:
    explicit AppTunnel(VpnLab& l) : lab_(l), service_(l, l.work() / "ike-bench-run") {
        started_ = static_cast<bool>(service_.start());
        IkeDialer::Settings ike;
        ike.caFile = l.caFile();
        road_.emplace(OpenVPNDialer::make(OpenVPNDialer::Settings{}, IkeDialer::make(ike)), "IKEV",
                      std::string(VpnLab::IkeServerName));
    }
    ~AppTunnel() {
        road_.reset();
        service_.stop();
    }
    bool ready() const { return started_; }
    bool up() { return road_->up(); }
    void down() {
        road_->down();
        support::eventually([&] { return !lab_.hasDevice("ipsec0"); }, 10s);
    }

private:
    VpnLab& lab_;
    support::LabService service_;
    bool started_ = false;
    std::optional<tunnelbench::AppRoad> road_;
};

// charon started by hand in the client namespace (a mount namespace of its own for its
// fixed pid file), configured with swanctl files and dialled with `swanctl --initiate`.
class PlainTunnel {
public:
    explicit PlainTunnel(VpnLab& l) : lab_(l) {
        folder_ = l.work() / "ike-bench-plain";
        fs::create_directories(folder_ / "x509ca");
        fs::permissions(folder_, fs::perms::owner_all);
        fs::copy_file(l.caFile(), folder_ / "x509ca" / "ca.crt", fs::copy_options::overwrite_existing);
        std::ofstream(folder_ / "strongswan.conf")
            << "charon {\n load_modular = no\n load = random nonce openssl pem pkcs1 pkcs8 x509 constraints pubkey "
               "hmac kdf kernel-libipsec kernel-netlink socket-default vici eap-identity eap-mschapv2 resolve\n"
               " plugins {\n  vici { socket = unix://" << socket() << " }\n  resolve { file = " << (folder_ / "resolv.conf").string()
            << " }\n }\n}\n";
        std::ofstream(folder_ / "swanctl.conf")
            << "connections { bench { version = 2\n remote_addrs = " << VpnLab::ServerAddress
            << "\n vips = 0.0.0.0\n local { auth = eap-mschapv2\n id = " << VpnLab::Username << "\n eap_id = "
            << VpnLab::Username << " }\n remote { auth = pubkey\n id = " << VpnLab::IkeServerName
            << " }\n children { bench { remote_ts = 0.0.0.0/0\n esp_proposals = aes128-sha256 } } } }\n"
               "secrets { eap-bench { id = " << VpnLab::Username << "\n secret = \"" << VpnLab::Password << "\" } }\n";
    }
    ~PlainTunnel() { down(); }
    bool up() {
        fs::remove(socket());
        process_ = std::make_unique<foundation::Process>(
            "/usr/sbin/ip",
            std::vector<std::string>{"netns", "exec", lab_.clientNamespace(), "/usr/bin/unshare", "--mount", "--propagation",
                                     "private", "--", "/bin/sh", "-c",
                                     "mount -t tmpfs tmpfs /run && exec /usr/lib/ipsec/charon"});
        auto environment = foundation::Process::inheritedEnvironment();
        environment["STRONGSWAN_CONF"] = (folder_ / "strongswan.conf").string();
        process_->setEnvironment(environment);
        process_->setStandardErrorHandler([](std::string_view) {});
        process_->setStandardOutputHandler([](std::string_view) {});
        if (!process_->launch()) return false;
        if (!tunnelbench::waitUntilListening(socket(), 10s)) return false;
        const std::string uri = "unix://" + socket();
        ::setenv("STRONGSWAN_CONF", (folder_ / "strongswan.conf").c_str(), 1);
        return support::runCommand("/usr/sbin/swanctl", {"--load-all", "--file", (folder_ / "swanctl.conf").string(), "--uri", uri}).ok() &&
               support::runCommand("/usr/sbin/swanctl", {"--initiate", "--child", "bench", "--uri", uri}).ok();
    }
    void down() {
        if (!process_) return;
        process_->terminate();
        process_->waitUntilExit(10s);
        process_.reset();
        support::eventually([&] { return !lab_.hasDevice("ipsec0"); }, 10s);
    }

private:
    std::string socket() const { return (folder_ / "charon.vici").string(); }
    VpnLab& lab_;
    fs::path folder_;
    std::unique_ptr<foundation::Process> process_;
};


constexpr const char* NoLab = "no lab (needs root, /dev/net/tun, openvpn and charon)";

void appConnect(benchmark::State& state) {
    if (!lab()) return state.SkipWithError(NoLab);
    AppTunnel tunnel(*lab());
    if (!tunnel.ready()) return state.SkipWithError("no network-extension service");
    connectTime(state, tunnel);
}
void plainConnect(benchmark::State& state) {
    if (!lab()) return state.SkipWithError(NoLab);
    PlainTunnel tunnel(*lab());
    connectTime(state, tunnel);
}
void appThroughput(benchmark::State& state) {
    if (!lab()) return state.SkipWithError(NoLab);
    AppTunnel tunnel(*lab());
    if (!tunnel.ready()) return state.SkipWithError("no network-extension service");
    throughput(state, tunnel);
}
void plainThroughput(benchmark::State& state) {
    if (!lab()) return state.SkipWithError(NoLab);
    PlainTunnel tunnel(*lab());
    throughput(state, tunnel);
}

void connectSideBySide(benchmark::State& state) {
    if (!lab()) return state.SkipWithError(NoLab);
    AppTunnel app(*lab());
    if (!app.ready()) return state.SkipWithError("no network-extension service");
    PlainTunnel plain(*lab());
    tunnelbench::connectSideBySide(state, app, plain);
}

BENCHMARK(appConnect)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(connectSideBySide)->Arg(11)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(plainConnect)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(appThroughput)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(plainThroughput)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
