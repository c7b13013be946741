// Throughput across the tunnel: the same bulk TCP transfer from the client
// namespace to the server's tunnel address, once through plain openvpn and once
// through a tunnel started by the network-extension service. Needs root; run by
// hand, never by the test suite.

#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "foundation/KeyedArchiver.h"
#include "foundation/Process.h"
#include "netext/TunnelClient.h"
#include "support/vpnlab/LabService.h"
#include "support/vpnlab/VpnLab.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The sender script works in blocks of 1 MiB, so this must stay a multiple of 1 << 20: 64 MiB
// makes 64 blocks. Any remainder would be counted in the reported bytes but not sent.
constexpr std::size_t transferBytes = 64 * 1024 * 1024;

// Seconds to push transferBytes through TCP from the client namespace to the server's tunnel address.
double transfer(const support::VpnLab& lab) {
    foundation::Process sink("/usr/sbin/ip", {"netns", "exec", lab.name() + "s", "/usr/bin/nc", "-l", "-p", "5201"});
    // nc writes what it receives to its output, and the empty handler drops it.
    sink.setStandardOutputHandler([](std::string_view) {});
    (void)sink.launch();
    // Gives nc time to listen, since a connection made earlier would be refused. The wait ends
    // before the clock starts.
    std::this_thread::sleep_for(200ms);
    // The measured span includes starting the Python interpreter and connecting, not only the
    // sending. After shutting down its sending side, the script waits in recv(1) for the far end
    // to answer or close, so filling the local socket buffer does not end the measurement.
    auto begin = std::chrono::steady_clock::now();
    (void)lab.execInClient({"/usr/bin/python3", "-c",
                            "import socket,sys\ns=socket.create_connection((sys.argv[2],5201))\nb=bytes(1<<20)\n"
                            "for _ in range(int(sys.argv[1])>>20): s.sendall(b)\ns.shutdown(socket.SHUT_WR)\ns.recv(1)\n",
                            std::to_string(transferBytes), support::VpnLab::serverTunnelAddress("udp")});
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    // Each transfer starts its own listener on port 5201, so this one has to go before the next
    // iteration.
    sink.terminate();
    sink.waitUntilExit(5s);
    return seconds;
}

// Built on the first call and shared by both benchmarks. The pointer is borrowed from the static.
// A failed build is remembered as null, so later calls do not try again and each benchmark skips
// itself.
support::VpnLab* lab() {
    static std::unique_ptr<support::VpnLab> instance = [] {
        // A value already in the environment wins. Otherwise the folder is derived from the
        // executable: /b/bench/tool gives /b/bin.
        if (!std::getenv("KORVEX_BIN_DIR"))
            ::setenv("KORVEX_BIN_DIR", (fs::canonical("/proc/self/exe").parent_path().parent_path() / "bin").c_str(), 1);
        auto made = support::VpnLab::make();
        return made ? std::move(*made) : nullptr;
    }();
    return instance.get();
}

void plainOpenvpn(benchmark::State& state) {
    auto* l = lab();
    if (!l) {
        state.SkipWithError("no lab (needs root, /dev/net/tun and openvpn)");
        return;
    }
    auto auth = l->work() / "plain.auth";
    // Each temporary stream closes at the end of its statement, so both files are complete on disk
    // before openvpn reads them. The auth file holds the user name on the first line and the
    // password on the second.
    std::ofstream(l->work() / "plain.ovpn") << l->clientProfile("udp") << "auth-user-pass " << auth.string() << "\n";
    std::ofstream(auth) << support::VpnLab::Username << "\n" << support::VpnLab::Password << "\n";
    ::chmod(auth.c_str(), 0600);
    foundation::Process client("/usr/sbin/ip", {"netns", "exec", l->clientNamespace(), "/usr/sbin/openvpn",
                                                "--config", (l->work() / "plain.ovpn").string()});
    client.setStandardOutputHandler([](std::string_view) {});
    (void)client.launch();
    // Time for openvpn to connect, outside the measured part.
    std::this_thread::sleep_for(3s);
    for (auto _ : state) state.SetIterationTime(transfer(*l));
    // Three iterations of 64 MiB make 201,326,592 bytes, which the library divides by the summed
    // manual times.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * transferBytes));
    client.terminate();
    client.waitUntilExit(5s);
}

void korvexTunnel(benchmark::State& state) {
    auto* l = lab();
    if (!l) {
        state.SkipWithError("no lab (needs root, /dev/net/tun and openvpn)");
        return;
    }
    support::LabService service(*l, l->work() / "run");
    if (!service.start()) {
        state.SkipWithError("no network-extension service");
        return;
    }
    auto client = netext::TunnelClient::connect();
    if (!client) {
        state.SkipWithError("no network-extension service");
        return;
    }
    auto profile = l->clientProfile("udp");
    auto credentials = foundation::KeyedArchiver::archivedData(foundation::ArchiveDictionary{
        {"username", std::string(support::VpnLab::Username)}, {"password", std::string(support::VpnLab::Password)}});
    foundation::Dictionary configuration = {{"ovpn", foundation::Data(profile.begin(), profile.end())},
                                            {"AppGroup", "group.korvex.bench"},
                                            {"credentials", *credentials},
                                            {"server", std::string(support::VpnLab::ServerAddress)},
                                            {"port", support::VpnLab::Port},
                                            {"protocol", "udp"}};
    // The start is answered through a callback, so the promise turns it into a blocking wait. An
    // error in the optional means failure; an empty one means the tunnel is up and the transfers
    // may begin.
    std::promise<std::optional<foundation::Error>> started;
    (*client)->startTunnel("KelvoPacketTunnelProvider", {"bench", std::string(support::VpnLab::ServerAddress), configuration},
                           {}, [&](std::optional<foundation::Error> e) { started.set_value(e); });
    if (started.get_future().get()) {
        state.SkipWithError("the tunnel did not start");
        return;
    }
    for (auto _ : state) state.SetIterationTime(transfer(*l));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * transferBytes));
    std::promise<void> stopped;
    (*client)->stopTunnel([&] { stopped.set_value(); });
    stopped.get_future().wait_for(10s);
    (*client)->close();
}

// Only the seconds passed to SetIterationTime count, which leaves tunnel setup and the listener's
// pause out of the result. The fixed count keeps the library from choosing its own number of 64
// MiB transfers.
BENCHMARK(plainOpenvpn)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(korvexTunnel)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
