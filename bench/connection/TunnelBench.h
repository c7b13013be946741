#pragma once

// What the tunnel benchmarks share: the lab's namespaces, a delegate that waits
// for the SDK's Connected, and the loops that time a connect and a TCP stream.

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Process.h"
#include "kelvosdk/KelvoControl.h"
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
