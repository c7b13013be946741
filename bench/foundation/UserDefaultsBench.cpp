#include "foundation/UserDefaults.h"

#include <cstdlib>
#include <filesystem>
#include <string>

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

}  // namespace
