// Round trip of "isAnyFirewallEnabled" from the client: the socket, the
// keyed archives, the helper's dispatch and its pfctl | grep pipeline, with
// pfctl played by a tiny script, with the real pfctl on real nftables through
// libnftables, and with the same pfctl starting the nft program for each
// command as it did before. The process runs in a network namespace of its
// own (needs root), so the real ones list a table of their own.
//
// Each case times, interleaved with its round trips, the floors the goal is
// set against: /bin/true started twice, one after the other (what any
// pipeline of two programs costs on this machine), and the same two programs
// the helper runs, started by hand with posix_spawn, the first's output piped
// to the second. It prints the medians of all three and the round trip over
// each floor (vs_two_starts, vs_same_programs). Wall time is noisy on a shared machine, so each case also
// counts the CPU time and page faults of this process and its children.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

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

    TreeUsage& operator+=(const TreeUsage& o) {
        selfMilliseconds += o.selfMilliseconds;
        selfFaults += o.selfFaults;
        treeMilliseconds += o.treeMilliseconds;
        treeFaults += o.treeFaults;
        return *this;
    }
    TreeUsage operator-(const TreeUsage& o) const {
        return {selfMilliseconds - o.selfMilliseconds, selfFaults - o.selfFaults,
                treeMilliseconds - o.treeMilliseconds, treeFaults - o.treeFaults};
    }
};

void reportPerIteration(benchmark::State& state, const TreeUsage& spent) {
    auto perIteration = [&](const char* name, double value) {
        state.counters[name] = benchmark::Counter(value, benchmark::Counter::kAvgIterations);
    };
    perIteration("self_cpu_ms", spent.selfMilliseconds);
    perIteration("self_faults", spent.selfFaults);
    perIteration("tree_cpu_ms", spent.treeMilliseconds);
    perIteration("tree_faults", spent.treeFaults);
}

using Clock = std::chrono::steady_clock;

double since(Clock::time_point begin) { return std::chrono::duration<double>(Clock::now() - begin).count(); }

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::vector<std::string> trueArguments() { return {"/bin/true"}; }

// The program by hand: posix_spawn, `input` on its standard input and its
// standard output into `output` when given (through pipes, as the helper
// does), reaped with waitpid. False when it could not start.
bool startBare(const std::vector<std::string>& arguments, const std::string& input, std::string* output = nullptr) {
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!input.empty() && ::pipe2(in, O_CLOEXEC) == 0) posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    if (output && ::pipe2(out, O_CLOEXEC) == 0) posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    pid_t pid = -1;
    const bool started = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    for (int fd : {in[0], out[1]})
        if (fd >= 0) ::close(fd);
    if (in[1] >= 0) {
        if (started) (void)!::write(in[1], input.data(), input.size());
        ::close(in[1]);
    }
    if (out[0] >= 0) {
        char buffer[4096];
        for (ssize_t n; started && (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
            output->append(buffer, static_cast<std::size_t>(n));
        ::close(out[0]);
    }
    int status = 0;
    if (started) ::waitpid(pid, &status, 0);
    return started;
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
    const std::vector<std::string> first = {settings.pfctl.string(), "-si"};
    const std::vector<std::string> second = {settings.grep.string(), "Status: Enabled"};
    std::vector<double> trips, twoStarts, samePrograms;
    TreeUsage spent;
    for (auto _ : state) {
        const auto before = TreeUsage::now();
        auto begin = Clock::now();
        std::promise<int> done;
        (*client)->isAnyFirewallEnabled([&](foundation::Expected<int> s) { done.set_value(s.value_or(-9)); });
        benchmark::DoNotOptimize(done.get_future().get());
        const double trip = since(begin);
        spent += TreeUsage::now() - before;
        trips.push_back(trip);
        state.SetIterationTime(trip);
        begin = Clock::now();
        bool started = startBare(trueArguments(), {}) && startBare(trueArguments(), {});
        twoStarts.push_back(since(begin));
        begin = Clock::now();
        std::string listing;
        started = started && startBare(first, {}, &listing) && startBare(second, listing);
        samePrograms.push_back(since(begin));
        if (!started) {
            state.SkipWithError("a floor's program did not start");
            break;
        }
    }
    reportPerIteration(state, spent);
    const double trip = median(trips), two = median(twoStarts), same = median(samePrograms);
    state.counters["trip_ms"] = trip * 1e3;
    state.counters["two_starts_ms"] = two * 1e3;
    state.counters["same_programs_ms"] = same * 1e3;
    state.counters["vs_two_starts"] = two > 0 ? trip / two : 0;
    state.counters["vs_same_programs"] = same > 0 ? trip / same : 0;
    (*client)->invalidate();
    helper.reset();
    if (realPfctl) (void)std::system(("'" + builtPfctl(kind).string() + "' -d >/dev/null 2>&1").c_str());
    fs::remove_all(dir);
}

// Started and reaped one after the other, with nothing read or written.
void TwoBareProgramStarts(benchmark::State& state) {
    const auto before = TreeUsage::now();
    for (auto _ : state) {
        for (int i = 0; i < 2; ++i) {
            if (!startBare(trueArguments(), {})) {
                state.SkipWithError("could not start /bin/true");
                return;
            }
        }
    }
    reportPerIteration(state, TreeUsage::now() - before);
}

void IsAnyFirewallEnabledBarePrograms(benchmark::State& state) { roundTrip(state, Pfctl::bare); }
void IsAnyFirewallEnabledRoundTrip(benchmark::State& state) { roundTrip(state, Pfctl::script); }
void IsAnyFirewallEnabledRealPfctl(benchmark::State& state) { roundTrip(state, Pfctl::nftLibrary); }
void IsAnyFirewallEnabledPfctlStartingNft(benchmark::State& state) { roundTrip(state, Pfctl::nftProgram); }
BENCHMARK(TwoBareProgramStarts)->Unit(benchmark::kMillisecond);
BENCHMARK(IsAnyFirewallEnabledBarePrograms)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(IsAnyFirewallEnabledRoundTrip)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(IsAnyFirewallEnabledRealPfctl)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(IsAnyFirewallEnabledPfctlStartingNft)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
