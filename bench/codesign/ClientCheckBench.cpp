// What the root services' client check costs per connection: pinning the
// peer at accept, the hardened-runtime look at its /proc entries, and the
// whole check with both signatures verified; and the per-message judgement.

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <benchmark/benchmark.h>

#include "codesign/CodeSigningCheck.h"
#include "codesign/DevelopmentChain.h"
#include "codesign/PeerProcess.h"
#include "codesign/Signer.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Two signed copies of sleep(1): one stands for the service, one for its client.
class SignedPair final {
public:
    SignedPair() {
        dir_ = fs::temp_directory_path() / ("korvex-check-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        auto chain = codesign::DevelopmentChain::generate("Bench");
        for (const char* name : {"service", "client"}) {
            fs::copy_file("/usr/bin/sleep", dir_ / name, fs::copy_options::overwrite_existing);
            (void)codesign::Signer::sign(dir_ / name, chain);
        }
        service_ = spawn(dir_ / "service");
        client_ = spawn(dir_ / "client");
    }
    ~SignedPair() {
        for (pid_t pid : {service_, client_}) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    pid_t service() const { return service_; }
    pid_t client() const { return client_; }

private:
    static pid_t spawn(const fs::path& program) {
        const char* argv[] = {program.c_str(), "600", nullptr};
        pid_t pid = -1;
        posix_spawn(&pid, program.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ);
        return pid;
    }
    fs::path dir_;
    pid_t service_ = -1, client_ = -1;
};

void PinPeerAtAccept(benchmark::State& state) {
    int pair[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
    for (auto _ : state) benchmark::DoNotOptimize(codesign::PeerProcess::ofSocket(pair[0]));
    ::close(pair[0]);
    ::close(pair[1]);
}
BENCHMARK(PinPeerAtAccept)->Unit(benchmark::kMicrosecond);

void HardenedRuntimeLook(benchmark::State& state) {
    SignedPair pair;
    auto peer = codesign::PeerProcess::ofPid(pair.client());
    if (!peer) return state.SkipWithError("no client");
    for (auto _ : state) benchmark::DoNotOptimize((*peer)->runtimeIntact());
}
BENCHMARK(HardenedRuntimeLook)->Unit(benchmark::kMicrosecond);

void PerMessageJudgement(benchmark::State& state) {
    SignedPair pair;
    auto peer = codesign::PeerProcess::ofPid(pair.client());
    if (!peer) return state.SkipWithError("no client");
    for (auto _ : state) {
        benchmark::DoNotOptimize((*peer)->sent(pair.client(), -1));
        benchmark::DoNotOptimize((*peer)->unchanged());
        benchmark::DoNotOptimize((*peer)->untraced());
    }
}
BENCHMARK(PerMessageJudgement)->Unit(benchmark::kMicrosecond);

void WholeCheckPerConnection(benchmark::State& state) {
    SignedPair pair;
    codesign::CodeSigningCheck check([](std::string_view) {}, pair.service());
    for (auto _ : state) {
        auto peer = codesign::PeerProcess::ofPid(pair.client());
        if (!peer) return state.SkipWithError("no client");
        auto matches = check.clientSigningMatchesHelper(**peer);
        if (!matches || !*matches) return state.SkipWithError("the check refused a matching client");
    }
}
BENCHMARK(WholeCheckPerConnection)->Unit(benchmark::kMillisecond);

}  // namespace
