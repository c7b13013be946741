/*
 * Measures what the relay costs in bulk TCP and what pinning a host route costs. The TCP cases
 * share run(), which sends framed data to a sink thread either directly or through a
 * ScrambleRelay. The route cases need the private network namespace set up before main and are
 * skipped without it. That namespace holds for the whole process, so the TCP cases run inside it
 * as well.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "HostRoute.h"
#include "ScrambleRelay.h"

// Bulk TCP through the relay on loopback, framed as openvpn frames it,
// against the same stream sent straight to the sink.

extern char** environ;

namespace {

constexpr std::size_t frameSize = 1400;

// Leaves the port at 0 for the kernel to pick and hands it back in host order, as connectTo()
// takes it.
int loopbackListener(std::uint16_t& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 4);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
    return fd;
}

int connectTo(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
}

void run(benchmark::State& state, int method, bool relayed) {
    std::uint16_t sinkPort = 0;
    int listener = loopbackListener(sinkPort);
    // Accepts a single connection, which is enough because the relay dials once for its one
    // client, and discards data until the stream ends.
    std::thread sink([listener] {
        int fd = ::accept(listener, nullptr, nullptr);
        std::vector<char> buffer(1 << 16);
        while (::recv(fd, buffer.data(), buffer.size(), 0) > 0) {}
        ::close(fd);
    });
    korvex::ScrambleRelay::Options options;
    // The client socket belongs to this process, so its own user must be on the list; the default
    // admits only root.
    options.allowedPeerUids = {::getuid()};
    options.pinHostRoutes = false;
    korvex::ScrambleRelay relay({method, 8, "korvexsc"}, {{"127.0.0.1", std::to_string(sinkPort), true, false}}, options);
    if (relayed) relay.start();
    // ports() is filled by start(), so it may be read only after that.
    int client = connectTo(relayed ? relay.ports()[0] : sinkPort);

    std::vector<std::uint8_t> stream;
    // 64 frames of 1402 bytes, 89728 in all. The length 1400 goes out big-endian as 05 78, the
    // form TcpReframer reads.
    for (int i = 0; i < 64; ++i) {
        stream.push_back(frameSize >> 8);
        stream.push_back(frameSize & 0xff);
        stream.insert(stream.end(), frameSize, static_cast<std::uint8_t>(i));
    }
    for (auto _ : state) {
        // send() may take only part of the stream, and the next call must go on from there or the
        // framing would slip.
        for (std::size_t at = 0; at < stream.size();) {
            auto n = ::send(client, stream.data() + at, stream.size() - at, 0);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(stream.size()));
    ::close(client);
    // Closing the client ends the stream, and the relay passes that end on, which lets the sink
    // finish. The relay is stopped only after this join, so it can still deliver what is in
    // flight.
    sink.join();
    relay.stop();
    ::close(listener);
}

void BM_TcpDirect(benchmark::State& state) { run(state, 0, false); }
void BM_TcpRelayNoScramble(benchmark::State& state) { run(state, 0, true); }
void BM_TcpRelayXorMask(benchmark::State& state) { run(state, 1, true); }
void BM_TcpRelayObfuscate(benchmark::State& state) { run(state, 4, true); }
// Pinning a host route, as the relay does before it dials a server: through
// netlink, against the ip program it used to start twice (get, replace). In a
// network namespace of the process's own (needs root), made before main while
// the process has one thread.
const bool ownNetwork = ::unshare(CLONE_NEWNET) == 0 &&
                        std::system("ip link set lo up && ip link add kx0 type veth peer name kx1 && "
                                    "ip link set kx0 up && ip link set kx1 up && ip addr add 10.9.0.1/24 dev kx0 && "
                                    "ip route add default via 10.9.0.254 dev kx0") == 0;

void BM_PinHostRouteNetlink(benchmark::State& state) {
    if (!ownNetwork) return state.SkipWithError("no network namespace of its own (needs root)");
    for (auto _ : state) {
        auto route = korvex::HostRoute::lookup("198.51.100.7");
        if (!route || !route->replace()) return state.SkipWithError("netlink refused");
        // Removed outside the timing, so that each pass installs the route anew instead of
        // replacing its own from the pass before.
        state.PauseTiming();
        route->remove();
        state.ResumeTiming();
    }
}

// ip started directly, without a shell, as the relay started it.
bool runIp(std::vector<const char*> arguments) {
    // The program's own name goes first and a null pointer last, as an argv array must be laid
    // out.
    arguments.insert(arguments.begin(), "ip");
    arguments.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Keeps what "route get" prints out of the benchmark's output.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int failed = posix_spawn(&pid, "/usr/sbin/ip", &actions, nullptr, const_cast<char**>(arguments.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // waitpid() runs only if the spawn worked, as pid is not valid otherwise. Death by a signal
    // counts as failure, just as a nonzero exit does.
    return failed == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_PinHostRouteIpProgram(benchmark::State& state) {
    if (!ownNetwork) return state.SkipWithError("no network namespace of its own (needs root)");
    for (auto _ : state) {
        // The output of "get" is thrown away, so the gateway and device for "replace" are written
        // out to match the namespace's default route.
        if (!runIp({"route", "get", "198.51.100.7"}) ||
            !runIp({"route", "replace", "198.51.100.7", "via", "10.9.0.254", "dev", "kx0"}))
            return state.SkipWithError("ip failed");
        state.PauseTiming();
        (void)std::system("/usr/sbin/ip route del 198.51.100.7");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PinHostRouteNetlink)->Unit(benchmark::kMicrosecond)->UseRealTime();
// Wall time is what counts here: the work is done in child processes, which the calling thread's
// CPU time would leave out.
BENCHMARK(BM_PinHostRouteIpProgram)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Wall time again, since the relay and the sink work in threads of their own.
BENCHMARK(BM_TcpDirect)->UseRealTime();
BENCHMARK(BM_TcpRelayNoScramble)->UseRealTime();
BENCHMARK(BM_TcpRelayXorMask)->UseRealTime();
BENCHMARK(BM_TcpRelayObfuscate)->UseRealTime();

}  // namespace
