// The kill switch's change as the helper makes it: the pfctl stand-in loading
// the rule file ("-Fa -f FILE -e": the table replaced and read back to verify)
// and switching it off ("-d": the table looked for and deleted), against the
// nft program making the same change (the same nft text from a file, then the
// table's delete). Each iteration does both steps; the process runs in a
// network namespace of its own (needs root). It prints the medians and the
// ratio pfctl / nft.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pf/FirewallPolicy.h"
#include "pf/NftWriter.h"
#include "pf/PfRuleParser.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Before main, while the process has one thread.
const bool ownNetwork = ::unshare(CLONE_NEWNET) == 0;

bool runQuietly(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    bool started = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return started && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void EnableAndDisableKillSwitch(benchmark::State& state) {
    if (!ownNetwork) {
        state.SkipWithError("no network namespace of its own (needs root)");
        return;
    }
    const auto pfctl = fs::canonical("/proc/self/exe").parent_path().parent_path() / "bin" / "pfctl";
    const auto dir = fs::temp_directory_path() / ("korvex-killswitch-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const auto text = pf::buildRuleText({"192.0.2.10", "WireGuard", 51820});
    std::ofstream(dir / "rules") << text;
    auto rules = pf::PfRuleParser::parse(text);
    if (!rules) {
        state.SkipWithError("the kill switch's text does not parse");
        return;
    }
    std::ofstream(dir / "rules.nft") << pf::NftWriter::replaceTable(*rules);
    const std::vector<std::string> pfctlSteps[] = {{pfctl.string(), "-Fa", "-f", (dir / "rules").string(), "-e"},
                                                   {pfctl.string(), "-d"}};
    const std::vector<std::string> nftSteps[] = {
        {"/usr/sbin/nft", "-f", (dir / "rules.nft").string()},
        {"/usr/sbin/nft", "delete", "table", "inet", std::string(pf::NftWriter::table)}};
    auto change = [](const auto& steps) {
        const auto begin = Clock::now();
        for (const auto& step : steps)
            if (!runQuietly(step)) return -1.0;
        return std::chrono::duration<double>(Clock::now() - begin).count();
    };
    std::vector<double> byPfctl, byNft;
    for (auto _ : state) {
        const double ours = change(pfctlSteps);
        const double theirs = change(nftSteps);
        if (ours < 0 || theirs < 0) {
            state.SkipWithError(ours < 0 ? "pfctl failed" : "nft failed");
            break;
        }
        byPfctl.push_back(ours);
        byNft.push_back(theirs);
        state.SetIterationTime(ours);
    }
    const double ours = median(byPfctl), theirs = median(byNft);
    state.counters["pfctl_ms"] = ours * 1e3;
    state.counters["nft_ms"] = theirs * 1e3;
    state.counters["pfctl_vs_nft"] = theirs > 0 ? ours / theirs : 0;
    fs::remove_all(dir);
}

BENCHMARK(EnableAndDisableKillSwitch)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
