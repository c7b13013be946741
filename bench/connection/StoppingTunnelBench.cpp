// How long a tunnel that is stopping, with its engine held (SIGSTOP, as a slow
// or hostile engine would hold it), delays the next connect through another
// client of the network-extension service: each round times a connect with
// nothing else running, then one started right after another client's stop
// while that tunnel's openvpn is held. Needs root; run by hand, never by the
// test suite. Prints both times and their difference per round.

#include <benchmark/benchmark.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "foundation/KeyedArchiver.h"
#include "netext/TunnelClient.h"
#include "support/vpnlab/LabService.h"
#include "support/vpnlab/VpnLab.h"
#include "TunnelBench.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using support::VpnLab;

foundation::Dictionary configuration(VpnLab& lab) {
    std::string profile = lab.clientProfile();
    auto credentials = foundation::KeyedArchiver::archivedData(
        foundation::ArchiveDictionary{{"username", std::string(VpnLab::Username)}, {"password", std::string(VpnLab::Password)}});
    return {{"ovpn", foundation::Data(profile.begin(), profile.end())}, {"AppGroup", "group.korvex.bench"},
            {"credentials", *credentials}, {"server", std::string(VpnLab::ServerAddress)}, {"port", 1194},
            {"protocol", "udp"}};
}

// Connects a fresh client; the time until its tunnel is up, or nothing when it failed.
std::optional<double> connect(VpnLab& lab, std::shared_ptr<netext::TunnelClient>& client) {
    auto made = netext::TunnelClient::connect();
    if (!made) return std::nullopt;
    client = *made;
    std::promise<std::optional<foundation::Error>> answer;
    const auto begin = Clock::now();
    client->startTunnel("KelvoPacketTunnelProvider",
                        {"com.korvex.KorvexPacketTunnel", std::string(VpnLab::ServerAddress), configuration(lab)}, {},
                        [&](std::optional<foundation::Error> e) { answer.set_value(e); });
    auto future = answer.get_future();
    if (future.wait_for(60s) != std::future_status::ready || future.get()) return std::nullopt;
    return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
}

void stop(std::shared_ptr<netext::TunnelClient>& client, bool wait) {
    if (!client) return;
    std::promise<void> stopped;
    auto done = stopped.get_future();
    client->stopTunnel([&stopped, wait] {
        if (wait) stopped.set_value();
    });
    if (wait) done.wait_for(20s);
}

void StoppingTunnelDelaysAnotherConnect(benchmark::State& state) {
    auto* lab = tunnelbench::lab();
    if (!lab) {
        state.SkipWithError("needs root and a TUN device");
        return;
    }
    support::LabService service(*lab, lab->work() / "stopping-bench");
    if (!service.start() || !lab->restartServer("udp")) {
        state.SkipWithError("the lab's service or server did not start");
        return;
    }
    int round = 0;
    for (auto _ : state) {
        ++round;
        std::shared_ptr<netext::TunnelClient> held, next;
        auto alone = connect(*lab, next);
        stop(next, true);
        next->close();

        auto first = connect(*lab, held);
        pid_t engine = lab->clientProcessOf("openvpn");
        if (!first || engine <= 0 || ::kill(engine, SIGSTOP) != 0) {
            state.SkipWithError("the first tunnel did not come up");
            break;
        }
        stop(held, false);
        auto delayed = connect(*lab, next);
        if (!alone || !delayed) {
            state.SkipWithError("a connect failed");
            break;
        }
        std::printf("round %d: connect alone %.0f ms, beside a held stopping tunnel %.0f ms, delay %.0f ms\n", round,
                    *alone, *delayed, *delayed - *alone);
        state.counters["alone_ms"] = *alone;
        state.counters["beside_stopping_ms"] = *delayed;
        state.counters["delay_ms"] = *delayed - *alone;
        ::kill(engine, SIGCONT);
        stop(next, true);
        next->close();
        held->close();
    }
    service.stop();
}

BENCHMARK(StoppingTunnelDelaysAnotherConnect)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
