#pragma once

// What the tunnel benchmarks share: the lab's namespaces, a delegate that waits
// for the SDK's Connected, and the loops that time a connect and a TCP stream.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "foundation/Process.h"
#include "kelvosdk/testing/KelvoControl.h"
#include "kelvosdk/KelvoManager.h"
#include "kelvosdk/KelvoManagerDelegate.h"
#include "support/vpnlab/VpnLab.h"

namespace tunnelbench {

using namespace std::chrono_literals;
using namespace kelvosdk;
using support::VpnLab;

// The run's lab, made at the first call with `prepare` (servers beyond openvpn);
// nothing without root, a TUN device, or when `prepare` fails.
inline VpnLab* lab(bool (*prepare)(VpnLab&) = nullptr) {
    static std::unique_ptr<VpnLab> instance = [prepare] {
        if (!std::getenv("KORVEX_BIN_DIR"))
            ::setenv("KORVEX_BIN_DIR",
                     (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "bin").c_str(), 1);
        auto made = VpnLab::make();
        if (!made || (prepare && !prepare(**made))) return std::unique_ptr<VpnLab>();
        return std::move(*made);
    }();
    return instance.get();
}

// A program's output read as it arrives: waiting for a line it prints adds
// no polling interval to a by-hand figure.
class OutputWatch {
public:
    void read(std::string_view chunk) {
        std::lock_guard lock(mutex_);
        text_.append(chunk);
        changed_.notify_all();
    }
    // True once the output since the last clear() holds `marker`.
    bool waitFor(std::string_view marker, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return text_.find(marker) != std::string::npos; });
    }
    void clear() {
        std::lock_guard lock(mutex_);
        text_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string text_;
};

// Until a program listens on the Unix socket at `path`, tried every millisecond.
inline bool waitUntilListening(const std::string& path, std::chrono::milliseconds timeout) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::copy(path.begin(), path.end(), address.sun_path);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bool listening = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (fd >= 0) ::close(fd);
        if (listening) return true;
        std::this_thread::sleep_for(1ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// Runs `f` on a thread that joined the network namespace `name` (/run/netns/<name>);
// a process started there is born in it. False when the namespace cannot be joined.
inline bool inNamespace(const std::string& name, const std::function<bool()>& f) {
    bool result = false;
    std::thread([&] {
        int fd = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        bool joined = ::setns(fd, CLONE_NEWNET) == 0;
        ::close(fd);
        if (joined) result = f();
    }).join();
    return result;
}

inline double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    auto middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Rounds of one connect each way, in alternating order, from the request to
// Connected (the app) or to the engine's own word that it is up (by hand).
// Prints both medians and the median of each round's ratio: the machines are
// shared, so the ratio within one run is the figure to read.
template <class App, class Plain>
void connectSideBySide(benchmark::State& state, App& app, Plain& plain) {
    const auto rounds = static_cast<int>(state.range(0));
    std::vector<double> appTimes, plainTimes, ratios;
    auto timed = [](auto& tunnel, std::vector<double>& into) {
        auto begin = std::chrono::steady_clock::now();
        bool up = tunnel.up();
        into.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
        tunnel.down();
        return up;
    };
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            bool up = round % 2 == 0 ? timed(plain, plainTimes) && timed(app, appTimes)
                                     : timed(app, appTimes) && timed(plain, plainTimes);
            if (!up) return state.SkipWithError("a tunnel did not come up");
            ratios.push_back(appTimes.back() / plainTimes.back());
        }
    }
    state.counters["app_ms"] = median(appTimes) * 1e3;
    state.counters["plain_ms"] = median(plainTimes) * 1e3;
    state.counters["app_ratio"] = median(ratios);
}

class ConnectedDelegate final : public KelvoManagerDelegate {
public:
    void kelvoManagerDidInitialized(KelvoManager&) override {}
    void kelvoManagerDidConnecting(KelvoManager&) override {}
    void kelvoManagerDidConnect(const KelvoConnectionDetails&) override { bump(connects_); }
    void kelvoManagerDidPaused(KelvoManager&) override {}
    void kelvoManagerDidDisconnect(const KelvoConnectionDetails&) override { bump(disconnects_); }
    void kelvoManagerOnUnableToAccessInternet(KelvoManager&, const KelvoConnectionDetails&) override {}
    void kelvoManagerOnRedialing(const KelvoConnectionDetails&, const std::optional<foundation::Error>&) override {}
    void kelvoManagerDialErrorReceived(const std::optional<foundation::Error>&, const KelvoConnectionDetails&) override {
        bump(errors_);
    }
    void kelvoManagerDidReceivedConnectedLocation(const std::optional<KelvoLocation>&,
                                                  const std::optional<foundation::Error>&) override {}

    bool waitConnect(int before) {
        std::unique_lock lock(mutex_);
        int errors = errors_;
        changed_.wait_for(lock, 60s, [&] { return connects_ > before || errors_ > errors; });
        return connects_ > before;
    }
    bool waitDisconnect(int before) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 30s, [&] { return disconnects_ > before; });
    }
    int connects() {
        std::lock_guard lock(mutex_);
        return connects_;
    }
    int disconnects() {
        std::lock_guard lock(mutex_);
        return disconnects_;
    }

private:
    void bump(int& counter) {
        std::lock_guard lock(mutex_);
        ++counter;
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    int connects_ = 0, disconnects_ = 0, errors_ = 0;
};

// The app's road through the SDK stand-in: one manager that dials the lab's one
// city with `dialer`, over the service and the tunnel program.
class AppRoad {
public:
    AppRoad(std::shared_ptr<Dialer> dialer, std::string protocol, std::string serverName)
        : protocol_(std::move(protocol)) {
        KelvoControl::reset();
        KelvoConfiguration configuration;
        configuration.appGroupIdentifier = "group.korvex.bench";
        configuration.tunnelProviderBundleIdentifier = "com.korvex.KorvexPacketTunnel";
        manager_ = KelvoManager::sharedInstanceWithKelvoConfiguration(configuration);
        manager_->setDelegate(delegate_);
        manager_->setDialer(std::move(dialer));
        manager_->setKelvoCredential(KelvoCredential(std::string(VpnLab::Username), std::string(VpnLab::Password)));
        city_.cityId = 7;
        city_.country = "LB";
        city_.data_centers = std::vector<KelvoDatacenters>{
            {VpnLab::DataCentre, std::string(VpnLab::ServerAddress), 0, std::move(serverName)}};
        KelvoCountry country;
        country.country = "LB";
        country.cities = std::vector<KelvoCity>{city_};
        KelvoControl(manager_).setInventory({country});
    }
    ~AppRoad() {
        manager_.reset();
        KelvoControl::reset();
    }
    bool up() {
        int before = delegate_->connects();
        manager_->connectWithProperties(KelvoProperties::initWithCity(city_, KelvoProtocol(protocol_)), {}, {});
        return delegate_->waitConnect(before);
    }
    void down() {
        int before = delegate_->disconnects();
        manager_->disconnectVPN();
        delegate_->waitDisconnect(before);
        KelvoControl::drain();
    }

private:
    std::string protocol_;
    std::shared_ptr<KelvoManager> manager_;
    std::shared_ptr<ConnectedDelegate> delegate_ = std::make_shared<ConnectedDelegate>();
    KelvoCity city_;
};

// Seconds to push `bytes` from the client namespace to a listener on the server's
// tunnel address; negative on failure.
inline double streamSeconds(VpnLab& l, const std::string& server, int port, std::size_t bytes) {
    foundation::Process sink("/usr/sbin/ip", {"netns", "exec", l.name() + "s", "/usr/bin/nc", "-l", "-s", server, "-p",
                                              std::to_string(port)});
    sink.setStandardOutputHandler([](std::string_view) {});
    if (!sink.launch()) return -1;
    std::this_thread::sleep_for(300ms);
    auto begin = std::chrono::steady_clock::now();
    auto sent = support::runCommand(
        "/usr/sbin/ip", {"netns", "exec", l.clientNamespace(), "/bin/sh", "-c",
                         "head -c " + std::to_string(bytes) + " /dev/zero | /usr/bin/nc -N " + server + " " +
                             std::to_string(port)});
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    sink.terminate();
    sink.waitUntilExit(5s);
    return sent.ok() ? seconds : -1;
}

template <class Tunnel>
void connectTime(benchmark::State& state, Tunnel& tunnel) {
    for (auto _ : state) {
        auto begin = std::chrono::steady_clock::now();
        bool up = tunnel.up();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
        tunnel.down();
        if (!up) {
            state.SkipWithError("the tunnel did not come up");
            return;
        }
    }
}

template <class Tunnel>
void throughput(benchmark::State& state, Tunnel& tunnel, const std::string& server, int port, std::size_t bytes) {
    if (!tunnel.up()) {
        state.SkipWithError("the tunnel did not come up");
        return;
    }
    for (auto _ : state) {
        auto seconds = streamSeconds(*lab(), server, port, bytes);
        if (seconds < 0) {
            state.SkipWithError("the stream failed");
            break;
        }
        state.SetIterationTime(seconds);
        state.SetBytesProcessed(state.bytes_processed() + static_cast<std::int64_t>(bytes));
    }
    tunnel.down();
}

}  // namespace tunnelbench
