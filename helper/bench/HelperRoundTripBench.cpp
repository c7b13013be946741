// Round trip of "isAnyFirewallEnabled" from the client: the socket, the
// keyed archives, the helper's dispatch and its pfctl | grep pipeline, with
// pfctl played by a tiny script, with the real pfctl on real nftables through
// libnftables, and with the same pfctl starting the nft program for each
// command as it did before. The process runs in a network namespace of its
// own (needs root), so the real ones list a table of their own.

#include <benchmark/benchmark.h>
#include <sched.h>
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

enum class Pfctl { script, nftLibrary, nftProgram };

fs::path builtPfctl(Pfctl kind) {
    auto benchFolder = fs::canonical("/proc/self/exe").parent_path();
    return kind == Pfctl::nftProgram ? benchFolder / "pfctl_over_nft_program"
                                     : benchFolder.parent_path() / "bin" / "pfctl";
}

void roundTrip(benchmark::State& state, Pfctl kind) {
    const bool realPfctl = kind != Pfctl::script;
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
    settings.pfctl = realPfctl ? builtPfctl(kind) : dir / "pfctl";
    settings.grep = "/usr/bin/grep";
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
    for (auto _ : state) {
        std::promise<int> done;
        (*client)->isAnyFirewallEnabled([&](foundation::Expected<int> s) { done.set_value(s.value_or(-9)); });
        benchmark::DoNotOptimize(done.get_future().get());
    }
    (*client)->invalidate();
    helper.reset();
    if (realPfctl) (void)std::system(("'" + builtPfctl(kind).string() + "' -d >/dev/null 2>&1").c_str());
    fs::remove_all(dir);
}

void IsAnyFirewallEnabledRoundTrip(benchmark::State& state) { roundTrip(state, Pfctl::script); }
void IsAnyFirewallEnabledRealPfctl(benchmark::State& state) { roundTrip(state, Pfctl::nftLibrary); }
void IsAnyFirewallEnabledPfctlStartingNft(benchmark::State& state) { roundTrip(state, Pfctl::nftProgram); }
BENCHMARK(IsAnyFirewallEnabledRoundTrip)->Unit(benchmark::kMillisecond);
BENCHMARK(IsAnyFirewallEnabledRealPfctl)->Unit(benchmark::kMillisecond);
BENCHMARK(IsAnyFirewallEnabledPfctlStartingNft)->Unit(benchmark::kMillisecond);

}  // namespace
