// Round trip of "isAnyFirewallEnabled" from the client: the socket, the
// keyed archives, the helper's dispatch and its pfctl | grep pipeline, with
// pfctl played by a tiny script, with the real pfctl on real nftables through
// libnftables, and with the same pfctl starting the nft program for each
// command as it did before. The process runs in a network namespace of its
// own (needs root), so the real ones list a table of their own.
//
// The floor, in the same run: /bin/true started twice, one after the other
// (what any pipeline of two programs costs on this machine), and the whole
// round trip with /bin/true in place of pfctl and of grep (the difference is
// the helper's and its client's own share). Wall time is noisy on a shared machine, so each case also
// counts the CPU time and page faults of this process and its children.

#include <benchmark/benchmark.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "EmbeddedPropertyLists.h"
#include "Helper.h"
#include "xpc/HelperClient.h"

namespace {

namespace fs = std::filesystem;

// Before main, while the process has one thread, so every thread and child shares it.
const bool ownNetwork = ::unshare(CLONE_NEWNET) == 0;

enum class Pfctl { script, nftLibrary, nftProgram, bare };

// CPU time and page faults of this process alone (the helper and its
// client) and with the children it reaped.
struct TreeUsage {
    double selfMilliseconds = 0;
    double selfFaults = 0;
    double treeMilliseconds = 0;
    double treeFaults = 0;

    static TreeUsage now() {
        auto read = [](int who, double& milliseconds, double& faults) {
            rusage r{};
            ::getrusage(who, &r);
            milliseconds = static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e3 +
                           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e3;
            faults = static_cast<double>(r.ru_minflt + r.ru_majflt);
        };
        TreeUsage usage;
        double childMilliseconds = 0, childFaults = 0;
        read(RUSAGE_SELF, usage.selfMilliseconds, usage.selfFaults);
        read(RUSAGE_CHILDREN, childMilliseconds, childFaults);
        usage.treeMilliseconds = usage.selfMilliseconds + childMilliseconds;
        usage.treeFaults = usage.selfFaults + childFaults;
        return usage;
    }
};

void reportPerIteration(benchmark::State& state, const TreeUsage& before) {
    auto after = TreeUsage::now();
    auto perIteration = [&](const char* name, double value) {
        state.counters[name] = benchmark::Counter(value, benchmark::Counter::kAvgIterations);
    };
    perIteration("self_cpu_ms", after.selfMilliseconds - before.selfMilliseconds);
    perIteration("self_faults", after.selfFaults - before.selfFaults);
    perIteration("tree_cpu_ms", after.treeMilliseconds - before.treeMilliseconds);
    perIteration("tree_faults", after.treeFaults - before.treeFaults);
}

fs::path builtPfctl(Pfctl kind) {
    auto benchFolder = fs::canonical("/proc/self/exe").parent_path();
    return kind == Pfctl::nftProgram ? benchFolder / "pfctl_over_nft_program"
                                     : benchFolder.parent_path() / "bin" / "pfctl";
}

void roundTrip(benchmark::State& state, Pfctl kind) {
    const bool realPfctl = kind == Pfctl::nftLibrary || kind == Pfctl::nftProgram;
    auto dir = fs::temp_directory_path() / ("korvex-helper-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir / "run");
    std::ofstream(dir / "pfctl") << "#!/bin/sh\necho 'Status: Enabled'\n";
    fs::permissions(dir / "pfctl", fs::perms(0755));
    ::setenv("KORVEX_RUNTIME_DIR", (dir / "run").c_str(), 1);
    if (realPfctl) {
        if (!ownNetwork) {
            state.SkipWithError("no network namespace of its own (needs root)");
            return;
        }
        // A loaded table, so the pipeline answers enabled as in the script's case.
        std::ofstream(dir / "rules") << "block drop all\npass quick on lo all\n";
        auto load = "'" + builtPfctl(kind).string() + "' -Fa -f '" + (dir / "rules").string() + "' -e >/dev/null";
        if (std::system(load.c_str()) != 0) {
            state.SkipWithError("the real pfctl could not load its table");
            return;
        }
    }

    korvex::HelperSettings settings;
    settings.pfctl = realPfctl ? builtPfctl(kind) : kind == Pfctl::bare ? "/bin/true" : dir / "pfctl";
    settings.grep = kind == Pfctl::bare ? "/bin/true" : "/usr/bin/grep";
    settings.launchctl = "/bin/false";
    settings.ruleDirectory = dir;
    auto listener = xpc::Listener::forMachService(settings.label);
    if (!listener) {
        state.SkipWithError("no listener");
        return;
    }
    auto helper = std::make_shared<korvex::Helper>(std::move(*listener), settings,
                                                   korvex::embeddedInfoDictionary(),
                                                   [](const xpc::Connection&) { return true; });
    helper->resume();
    xpc::HelperClient::Options options;
    options.requiredPeerUid = ::getuid();
    auto client = xpc::HelperClient::connect(options);
    if (!client) {
        state.SkipWithError("no connection");
        return;
    }
    auto usage = TreeUsage::now();
    for (auto _ : state) {
        std::promise<int> done;
        (*client)->isAnyFirewallEnabled([&](foundation::Expected<int> s) { done.set_value(s.value_or(-9)); });
        benchmark::DoNotOptimize(done.get_future().get());
    }
    reportPerIteration(state, usage);
    (*client)->invalidate();
    helper.reset();
    if (realPfctl) (void)std::system(("'" + builtPfctl(kind).string() + "' -d >/dev/null 2>&1").c_str());
    fs::remove_all(dir);
}

// Started and reaped one after the other, with nothing read or written.
void TwoBareProgramStarts(benchmark::State& state) {
    char program[] = "/bin/true";
    char* argv[] = {program, nullptr};
    auto usage = TreeUsage::now();
    for (auto _ : state) {
        for (int i = 0; i < 2; ++i) {
            pid_t pid = -1;
            if (::posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) {
                state.SkipWithError("could not start /bin/true");
                return;
            }
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
    }
    reportPerIteration(state, usage);
}

void IsAnyFirewallEnabledBarePrograms(benchmark::State& state) { roundTrip(state, Pfctl::bare); }
void IsAnyFirewallEnabledRoundTrip(benchmark::State& state) { roundTrip(state, Pfctl::script); }
void IsAnyFirewallEnabledRealPfctl(benchmark::State& state) { roundTrip(state, Pfctl::nftLibrary); }
void IsAnyFirewallEnabledPfctlStartingNft(benchmark::State& state) { roundTrip(state, Pfctl::nftProgram); }
BENCHMARK(TwoBareProgramStarts)->Unit(benchmark::kMillisecond);
BENCHMARK(IsAnyFirewallEnabledBarePrograms)->Unit(benchmark::kMillisecond);
BENCHMARK(IsAnyFirewallEnabledRoundTrip)->Unit(benchmark::kMillisecond);
BENCHMARK(IsAnyFirewallEnabledRealPfctl)->Unit(benchmark::kMillisecond);
BENCHMARK(IsAnyFirewallEnabledPfctlStartingNft)->Unit(benchmark::kMillisecond);

}  // namespace
