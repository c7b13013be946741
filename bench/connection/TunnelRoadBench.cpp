// The demo tunnel against plain openvpn, in the same lab namespaces and to the same
// server: the time from a connect request to Connected (through the SDK stand-in, the
// network-extension service and KorvexPacketTunnel, against `openvpn` started by hand
// until its "Initialization Sequence Completed"), the first connect of a freshly
// started service, which verifies its client then, and the throughput of a TCP stream
// through each tunnel, the app's with scramble off and on (a scrambling mirror in front
// of the server). `connectSideBySide` alternates the three connects round by round
// and reports their medians, the median of each round's ratio to plain openvpn, and
// the CPU time of a connect-and-disconnect cycle; the machines are shared, so a ratio
// within one run is the figure to read. Needs root; run by hand, never by the test suite.

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Process.h"
#include "kelvosdk/testing/KelvoControl.h"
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
        OpenVPNDialer::Settings settings;
        settings.profileDirectory = profiles;
        road_.emplace(OpenVPNDialer::make(settings), "UDP", "dc70.lab.test");
    }
    ~AppTunnel() {
        road_.reset();
        service_.stop();
    }
    bool ready() const { return started_; }
    pid_t servicePid() const { return service_.pid(); }
    bool up() { return road_->up(); }
    void down() { road_->down(); }

private:
    support::LabService service_;
    bool started_ = false;
    std::optional<tunnelbench::AppRoad> road_;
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

// Plain openvpn with the same profile, started in the client namespace as a user's
// own openvpn starts: spawned from a thread that joined the namespace, so no
// `ip netns exec` (its mount namespace and remounts) is counted on the plain side.
class PlainTunnel {
public:
    explicit PlainTunnel(VpnLab& l) : lab_(l) {
        folder_ = l.work() / "bench-plain";
        fs::create_directories(folder_);
        std::ofstream(folder_ / "client.ovpn") << l.clientProfile("udp");
        std::ofstream(folder_ / "auth") << VpnLab::Username << "\n" << VpnLab::Password << "\n";
        fs::permissions(folder_ / "auth", fs::perms::owner_read | fs::perms::owner_write);
    }
    // Returns the moment openvpn prints that it is up: its output is read as it
    // comes, so no polling interval is added to the plain figure.
    bool up() {
        auto watch = std::make_shared<tunnelbench::OutputWatch>();
        process_ = std::make_unique<foundation::Process>(
            "/usr/sbin/openvpn", std::vector<std::string>{"--config", (folder_ / "client.ovpn").string(),
                                                          "--auth-user-pass", (folder_ / "auth").string()});
        process_->setStandardOutputHandler([watch](std::string_view chunk) { watch->read(chunk); });
        process_->setStandardErrorHandler([](std::string_view) {});
        if (!tunnelbench::inNamespace(lab_.clientNamespace(), [&] { return static_cast<bool>(process_->launch()); }))
            return false;
        return watch->waitFor("Initialization Sequence Completed", 60s);
    }
    void down() {
        if (!process_) return;
        process_->terminate();
        process_->waitUntilExit(10s);
        process_.reset();
        childrenCpu_ = childrenCpuSeconds();
        support::eventually([&] { return !lab_.hasOpenVPNDevice(); }, 10s);
    }
    // The reaped children's CPU time when openvpn was last reaped, before the device check.
    double childrenCpu() const { return childrenCpu_; }

    static double childrenCpuSeconds() {
        rusage usage{};
        ::getrusage(RUSAGE_CHILDREN, &usage);
        return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }

private:
    VpnLab& lab_;
    fs::path folder_;
    std::unique_ptr<foundation::Process> process_;
    double childrenCpu_ = 0;
};

double selfCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of a process and of the children it has reaped (/proc/<pid>/stat,
// in clock ticks, so a mean over many cycles is the figure to read).
double processTreeCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    double ticks = 0;
    // After the name: state is field 3; utime, stime, cutime, cstime are fields 14 to 17.
    for (int index = 3; index <= 17 && fields >> field; ++index)
        if (index >= 14) ticks += std::stod(field);
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Whether the process has no children left (its tunnels reaped, their time counted).
bool childless(pid_t pid) {
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "children");
        std::string any;
        if (in >> any) return false;
    }
    return true;
}

using tunnelbench::median;

double mean(const std::vector<double>& values) {
    double sum = 0;
    for (double v : values) sum += v;
    return values.empty() ? 0 : sum / static_cast<double>(values.size());
}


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
// Rounds, in alternating order, of: plain openvpn; and a freshly started service,
// whose first connect verifies this client, then a second connect through it.
// Times are from the connect request to Connected. CPU is of a whole connect-and-
// disconnect cycle: this process (the SDK stand-in) plus the service with the tunnel
// program and both its openvpn runs, or plain openvpn; the fresh figure also holds
// the service's own start and stop.
void connectSideBySide(benchmark::State& state) {
    if (!lab()) return state.SkipWithError("no lab (needs root, /dev/net/tun and openvpn)");
    const auto rounds = static_cast<int>(state.range(0));
    std::vector<double> app, plain, fresh, appCpu, plainCpu, freshCpu;
    auto since = [](auto begin) { return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count(); };
    auto cpuNow = [] { return selfCpuSeconds() + PlainTunnel::childrenCpuSeconds(); };
    for (auto _ : state) {
        PlainTunnel plainTunnel(*lab());
        for (int round = 0; round < rounds; ++round) {
            auto timePlain = [&] {
                double cpu = cpuNow();
                auto begin = std::chrono::steady_clock::now();
                if (!plainTunnel.up()) return false;
                plain.push_back(since(begin));
                plainTunnel.down();
                plainCpu.push_back(selfCpuSeconds() + plainTunnel.childrenCpu() - cpu);
                return true;
            };
            if (round % 2 == 0 && !timePlain()) return state.SkipWithError("plain openvpn did not come up");
            double lifeCpu = cpuNow();
            double warmCpu = 0;
            {
                AppTunnel tunnel(*lab(), lab()->profileFolder());
                if (!tunnel.ready()) return state.SkipWithError("no network-extension service");
                auto service = tunnel.servicePid();
                auto begin = std::chrono::steady_clock::now();
                if (!tunnel.up()) return state.SkipWithError("the app's tunnel did not come up on a fresh service");
                fresh.push_back(since(begin));
                tunnel.down();
                support::eventually([&] { return childless(service); }, 10s);

                double cpu = selfCpuSeconds() + processTreeCpuSeconds(service);
                begin = std::chrono::steady_clock::now();
                if (!tunnel.up()) return state.SkipWithError("the app's tunnel did not come up");
                app.push_back(since(begin));
                tunnel.down();
                support::eventually([&] { return childless(service); }, 10s);
                warmCpu = selfCpuSeconds() + processTreeCpuSeconds(service) - cpu;
                appCpu.push_back(warmCpu);
            }
            freshCpu.push_back(cpuNow() - lifeCpu - warmCpu);
            if (round % 2 == 1 && !timePlain()) return state.SkipWithError("plain openvpn did not come up");
        }
    }
    state.counters["app_ms"] = median(app) * 1e3;
    state.counters["fresh_ms"] = median(fresh) * 1e3;
    state.counters["plain_ms"] = median(plain) * 1e3;
    // Each round's connects ran moments apart, under the same load: the ratio is taken per round.
    std::vector<double> appRatios, freshRatios;
    for (std::size_t i = 0; i < plain.size() && i < app.size() && i < fresh.size(); ++i) {
        appRatios.push_back(app[i] / plain[i]);
        freshRatios.push_back(fresh[i] / plain[i]);
    }
    state.counters["app_ratio"] = median(appRatios);
    state.counters["fresh_ratio"] = median(freshRatios);
    state.counters["app_cpu_ms"] = mean(appCpu) * 1e3;
    state.counters["fresh_cpu_ms"] = mean(freshCpu) * 1e3;
    state.counters["plain_cpu_ms"] = mean(plainCpu) * 1e3;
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
BENCHMARK(connectSideBySide)->Arg(21)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(appThroughput)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(appScrambledThroughput)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(plainThroughput)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
