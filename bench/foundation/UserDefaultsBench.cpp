#include "foundation/UserDefaults.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

namespace {

// A defaults file with a realistic number of keys beside the one measured.
class DefaultsFile final {
public:
    DefaultsFile() {
        std::string pattern = (std::filesystem::temp_directory_path() / "korvex-bench-XXXXXX").string();
        folder_ = ::mkdtemp(pattern.data());
        defaults_ = std::make_unique<foundation::UserDefaults>(folder_ / "bench.plist");
        for (int i = 0; i < 100; ++i) (void)defaults_->set("AppPreference.key" + std::to_string(i), i);
    }
    ~DefaultsFile() {
        defaults_.reset();
        std::filesystem::remove_all(folder_);
    }
    foundation::UserDefaults& defaults() { return *defaults_; }

private:
    std::filesystem::path folder_;
    std::unique_ptr<foundation::UserDefaults> defaults_;
};

void UserDefaultsReadSmallValue(benchmark::State& state) {
    DefaultsFile file;
    (void)file.defaults().set("AppPreference.killSwitch", true);
    for (auto _ : state) benchmark::DoNotOptimize(file.defaults().boolean("AppPreference.killSwitch"));
}
BENCHMARK(UserDefaultsReadSmallValue);

void UserDefaultsWriteSmallValue(benchmark::State& state) {
    DefaultsFile file;
    bool flag = false;
    for (auto _ : state) {
        flag = !flag;
        benchmark::DoNotOptimize(file.defaults().set("AppPreference.killSwitch", flag));
    }
}
BENCHMARK(UserDefaultsWriteSmallValue)->Unit(benchmark::kMicrosecond);

// A small read while another thread of the process writes a large value to the
// same file (as after an inventory delivery), against the same read with no
// writer, in alternating rounds. Prints both sides' median and worst read and
// their ratios: a read that waited for the writer's disk shows in the worst.
void UserDefaultsReadBesideALargeWrite(benchmark::State& state) {
    DefaultsFile file;
    (void)file.defaults().set("AppPreference.killSwitch", true);
    foundation::Dictionary inventory;
    for (int i = 0; i < 3000; ++i)
        inventory.insert_or_assign("city" + std::to_string(i), foundation::Value(std::string(200, 'x')));
    using Clock = std::chrono::steady_clock;
    std::vector<double> quiet, beside;
    auto reads = [&](std::vector<double>& into, const std::atomic<bool>& until) {
        do {
            const auto begin = Clock::now();
            benchmark::DoNotOptimize(file.defaults().boolean("AppPreference.killSwitch"));
            into.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
        } while (!until);
    };
    for (auto _ : state) {
        std::atomic<bool> written{false};
        std::thread writer([&] {
            (void)file.defaults().set("Inventory", foundation::Value(inventory));
            written = true;
        });
        reads(beside, written);
        writer.join();
        std::atomic<bool> once{true};
        for (int i = 0; i < 200; ++i) reads(quiet, once);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[v.size() / 2];
    };
    auto worst = [](const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); };
    // Reads over a millisecond: a wait for the writer, or (on a busy machine, on both sides) a preemption.
    auto slow = [](const std::vector<double>& v) { return static_cast<double>(std::count_if(v.begin(), v.end(), [](double ms) { return ms > 1; })); };
    state.counters["beside_median_ms"] = median(beside);
    state.counters["beside_worst_ms"] = worst(beside);
    state.counters["beside_over_1ms"] = slow(beside);
    state.counters["beside_reads"] = static_cast<double>(beside.size());
    state.counters["quiet_median_ms"] = median(quiet);
    state.counters["quiet_worst_ms"] = worst(quiet);
    state.counters["quiet_over_1ms"] = slow(quiet);
    state.counters["median_ratio"] = median(quiet) > 0 ? median(beside) / median(quiet) : 0;
}
BENCHMARK(UserDefaultsReadBesideALargeWrite)->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace
