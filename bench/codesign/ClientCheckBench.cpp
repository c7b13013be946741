// What the root services' client check costs per connection: pinning the
// peer at accept, the hardened-runtime look at its /proc entries, and the
// whole check with both signatures verified; and the per-message judgement.
// For a client as large as an executable that carries its debug information:
// one verification reading the file whole into memory (as it was done before),
// one hashing it as a stream, and the whole check once the file is known.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include <benchmark/benchmark.h>

#include "codesign/CodeSigningCheck.h"
#include "codesign/DevelopmentChain.h"
#include "codesign/PeerProcess.h"
#include "codesign/Signature.h"
#include "codesign/Signer.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Two signed copies of sleep(1): one stands for the service, one for its client.
class SignedPair final {
public:
    // extraMiB: bytes after the ELF image, which the loader ignores, standing
    // for the client's debug information.
    explicit SignedPair(std::size_t extraMiB = 0) {
        dir_ = fs::temp_directory_path() / ("korvex-check-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        auto chain = codesign::DevelopmentChain::generate("Bench");
        for (const char* name : {"service", "client"}) {
            fs::copy_file("/usr/bin/sleep", dir_ / name, fs::copy_options::overwrite_existing);
            if (name == std::string_view("client") && extraMiB > 0) {
                std::ofstream out(dir_ / name, std::ios::app | std::ios::binary);
                const std::string mebibyte(1u << 20, '\x5a');
                for (std::size_t i = 0; i < extraMiB; ++i) out << mebibyte;
            }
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
    fs::path clientPath() const { return dir_ / "client"; }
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

std::vector<std::uint8_t> readWhole(const fs::path& path) {
    std::error_code ec;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(fs::file_size(path, ec)));
    std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// One verification as it was before: the executable read whole into memory.
bool verifyWholeRead(const fs::path& client) {
    auto executable = readWhole(client);
    auto signature = readWhole(codesign::Signer::signaturePath(client));
    return codesign::Signature::verify(executable, signature).has_value();
}

// One verification as it is now: the executable hashed as a stream.
bool verifyStreamed(const fs::path& client) {
    int fd = ::open(client.c_str(), O_RDONLY | O_CLOEXEC);
    auto signature = readWhole(codesign::Signer::signaturePath(client));
    bool ok = fd >= 0 && codesign::Signature::verifyFile(fd, signature).has_value();
    if (fd >= 0) ::close(fd);
    return ok;
}

// How far one verification raises the resident size above where it started,
// in MiB: measured in a child whose high-water mark is reset first, so what
// this process holds already does not count.
double peakGrowthMiBOf(const std::function<bool()>& verification) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return -1;
    auto kibOf = [](const char* field) {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.starts_with(field)) return std::stol(line.substr(std::string_view(field).size()));
        return -1L;
    };
    pid_t child = ::fork();
    if (child == 0) {
        std::ofstream("/proc/self/clear_refs") << "5";
        long start = kibOf("VmRSS:");
        long growth = verification() ? kibOf("VmHWM:") - start : -1;
        (void)!::write(pipeFds[1], &growth, sizeof growth);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    long growth = -1;
    if (child < 0 || ::read(pipeFds[0], &growth, sizeof growth) != sizeof growth) growth = -1;
    ::close(pipeFds[0]);
    if (child > 0) ::waitpid(child, nullptr, 0);
    return growth < 0 ? -1 : static_cast<double>(growth) / 1024.0;
}

void LargeClientVerifiedWholeRead(benchmark::State& state) {
    SignedPair pair(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        if (!verifyWholeRead(pair.clientPath())) return state.SkipWithError("the signature did not verify");
    state.counters["peak_growth_MiB"] = peakGrowthMiBOf([&] { return verifyWholeRead(pair.clientPath()); });
}
BENCHMARK(LargeClientVerifiedWholeRead)->Arg(14)->Arg(186)->Unit(benchmark::kMillisecond);

void LargeClientVerifiedStreamed(benchmark::State& state) {
    SignedPair pair(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        if (!verifyStreamed(pair.clientPath())) return state.SkipWithError("the signature did not verify");
    state.counters["peak_growth_MiB"] = peakGrowthMiBOf([&] { return verifyStreamed(pair.clientPath()); });
}
BENCHMARK(LargeClientVerifiedStreamed)->Arg(14)->Arg(186)->Unit(benchmark::kMillisecond);

// What each connection of a known large client costs: its file is verified
// once (before the timing) and recognised by its identity afterwards.
void LargeClientWholeCheckPerConnection(benchmark::State& state) {
    SignedPair pair(static_cast<std::size_t>(state.range(0)));
    // Past the clock tick of the file's last write, so it is remembered.
    ::usleep(30'000);
    codesign::CodeSigningCheck check([](std::string_view) {}, pair.service());
    auto matchOnce = [&] {
        auto peer = codesign::PeerProcess::ofPid(pair.client());
        if (!peer) return false;
        auto matches = check.clientSigningMatchesHelper(**peer);
        return matches && *matches;
    };
    if (!matchOnce()) return state.SkipWithError("the check refused a matching client");
    for (auto _ : state)
        if (!matchOnce()) return state.SkipWithError("the check refused a matching client");
}
BENCHMARK(LargeClientWholeCheckPerConnection)->Arg(14)->Arg(186)->Unit(benchmark::kMillisecond);

}  // namespace
