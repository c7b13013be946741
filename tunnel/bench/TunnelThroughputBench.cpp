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

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::size_t transferBytes = 64 * 1024 * 1024;

struct Lab {
    std::string name = "kvxt" + std::to_string(::getpid());
    std::string work;
    std::string script = KORVEX_VPNLAB;
    std::string bin;

    Lab() {
        char pattern[] = "/tmp/kvxt-bench-XXXXXX";
        work = ::mkdtemp(pattern);
        const char* dir = std::getenv("KORVEX_BIN_DIR");
        bin = dir ? dir : fs::canonical("/proc/self/exe").parent_path().parent_path() / "bin";
        call({"sweep"});
        call({"up", name, work + "/lab"});
        call({"server-start", name, work + "/lab", "udp"});
    }
    ~Lab() {
        call({"down", name, work + "/lab"});
        fs::remove_all(work);
    }
    void call(std::vector<std::string> args) const { (void)foundation::Process::run(script, args, {}, 60s); }
    std::string inline_() const {
        std::ifstream in(work + "/lab/client-inline.txt");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string profile() const {
        return "client\nproto udp4\nremote 10.231.0.1 1194\nnobind\nremote-cert-tls server\nverb 1\n" + inline_();
    }
    // Seconds to push transferBytes through TCP to the server's tunnel address.
    double transfer() const {
        foundation::Process sink("/usr/sbin/ip", {"netns", "exec", name + "s", "/usr/bin/nc", "-l", "-p", "5201"});
        sink.setStandardOutputHandler([](std::string_view) {});
        (void)sink.launch();
        std::this_thread::sleep_for(200ms);
        auto begin = std::chrono::steady_clock::now();
        (void)foundation::Process::run(
            "/usr/sbin/ip",
            {"netns", "exec", name + "c", "/usr/bin/python3", "-c",
             "import socket,sys\ns=socket.create_connection(('10.232.0.1',5201))\nb=bytes(1<<20)\n"
             "for _ in range(int(sys.argv[1])>>20): s.sendall(b)\ns.shutdown(socket.SHUT_WR)\ns.recv(1)\n",
             std::to_string(transferBytes)},
            {}, 120s);
        auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        sink.terminate();
        sink.waitUntilExit(5s);
        return seconds;
    }
};

Lab& lab() {
    static Lab instance;
    return instance;
}

void plainOpenvpn(benchmark::State& state) {
    auto& l = lab();
    std::ofstream(l.work + "/plain.ovpn") << l.profile() << "dev tun\nauth-user-pass " << l.work << "/plain.auth\n";
    std::ofstream(l.work + "/plain.auth") << "alice\ncorrect horse\n";
    ::chmod((l.work + "/plain.auth").c_str(), 0600);
    foundation::Process client("/usr/sbin/ip", {"netns", "exec", l.name + "c", "/usr/sbin/openvpn", "--config",
                                                l.work + "/plain.ovpn"});
    client.setStandardOutputHandler([](std::string_view) {});
    (void)client.launch();
    std::this_thread::sleep_for(3s);
    for (auto _ : state) state.SetIterationTime(l.transfer());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * transferBytes));
    client.terminate();
    client.waitUntilExit(5s);
}

void korvexTunnel(benchmark::State& state) {
    auto& l = lab();
    auto runtime = l.work + "/run";
    fs::create_directories(runtime + "/notify");
    ::setenv("KORVEX_RUNTIME_DIR", runtime.c_str(), 1);
    foundation::Process service("/usr/sbin/ip", {"netns", "exec", l.name + "c", l.bin + "/KorvexNetworkExtension"});
    service.setEnvironment({{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}, {"KORVEX_RUNTIME_DIR", runtime},
                            {"KORVEX_RESOLV_CONF", runtime + "/resolv.conf"}});
    (void)service.launch();
    std::this_thread::sleep_for(500ms);
    auto client = netext::TunnelClient::connect();
    if (!client) {
        state.SkipWithError("no network-extension service");
        return;
    }
    auto profile = l.profile();
    auto credentials = foundation::KeyedArchiver::archivedData(
        foundation::ArchiveDictionary{{"username", "alice"}, {"password", "correct horse"}});
    foundation::Dictionary configuration = {{"ovpn", foundation::Data(profile.begin(), profile.end())},
                                            {"AppGroup", "group.korvex.bench"},
                                            {"credentials", *credentials}};
    std::promise<std::optional<foundation::Error>> started;
    (*client)->startTunnel("KelvoPacketTunnelProvider", {"bench", "10.231.0.1", configuration}, {},
                           [&](std::optional<foundation::Error> e) { started.set_value(e); });
    if (started.get_future().get()) {
        state.SkipWithError("the tunnel did not start");
        return;
    }
    for (auto _ : state) state.SetIterationTime(l.transfer());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * transferBytes));
    std::promise<void> stopped;
    (*client)->stopTunnel([&] { stopped.set_value(); });
    stopped.get_future().wait_for(10s);
    service.terminate();
    service.waitUntilExit(5s);
}

BENCHMARK(plainOpenvpn)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(korvexTunnel)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
