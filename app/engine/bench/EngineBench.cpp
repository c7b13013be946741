/*
 * Times how long a country list takes to become servers ready for a screen. Each benchmark builds
 * an Environment first, which swaps the process-wide defaults, keychain and log for throw-away
 * ones, and then repeats a KelvoDataFetcher call inside the measured loop. Input is the bundled
 * inventory or a generated one. Most of the cases go through fetchLocations; the last calls the
 * filter and build steps directly, so its figure leaves out delivery, sorting and storing.
 */
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "engine/KelvoDataFetcher.h"
#include "engine/KorvexVPNService.h"
#include "foundation/DeferredStore.h"
#include "foundation/Log.h"
#include "foundation/UserDefaults.h"
#include "keychain/Keychain.h"
#include "keychain/testing/MemoryStore.h"
#include "kelvosdk/Inventory.h"
#include "kelvosdk/testing/KelvoControl.h"

namespace korvex {
namespace {

// Cities are shared out by integer division, so 3000 over 200 countries gives 15 each with ids 0
// to 2999, and a remainder would be dropped.
std::vector<kelvosdk::KelvoCountry> synthetic(int countries, int cities) {
    std::vector<kelvosdk::KelvoCountry> list;
    std::int64_t cityId = 0;
    for (int c = 0; c < countries; ++c) {
        kelvosdk::KelvoCountry country;
        country.country = "C" + std::to_string(c);
        // Numbers run down while c runs up, from "Country 200" to "Country 1", so the input does
        // not arrive in name order.
        country.name = "Country " + std::to_string(countries - c);
        // Each country offers UDP. Where c is a multiple of 4 the second protocol is IKEV,
        // otherwise TCP: 50 against 150 of 200 countries.
        country.protocols = std::vector<kelvosdk::KelvoProtocol>{kelvosdk::KelvoProtocol("UDP"),
                                                                 kelvosdk::KelvoProtocol(c % 4 ? "TCP" : "IKEV")};
        country.cities.emplace();
        for (int i = 0; i < cities / countries; ++i, ++cityId) {
            kelvosdk::KelvoCity city{cityId, "City " + std::to_string(cityId), *country.country,
                                     std::vector<kelvosdk::KelvoDatacenters>{{cityId, "127.0.0.1", 0, std::nullopt}}, 0};
            country.cities->push_back(std::move(city));
        }
        list.push_back(std::move(country));
    }
    return list;
}

// A fetcher over a throw-away defaults file, with an SDK whose country request fails,
// so fetchLocations measures the whole cached delivery on this thread.
class Environment {
public:
    // The global stores are replaced before the manager and fetcher are made, so whatever looks
    // them up during construction finds the temporary ones.
    Environment() {
        // mkdtemp writes the final name over the X characters, so it needs this modifiable string.
        auto pattern = (std::filesystem::temp_directory_path() / "korvex-engine-bench-XXXXXX").string();
        dir_ = ::mkdtemp(pattern.data());
        foundation::UserDefaults::setStandard(std::make_shared<foundation::UserDefaults>(dir_ / "defaults.plist"));
        keychain::Keychain::setDefaultStore(std::make_shared<keychain::MemoryStore>());
        foundation::Log::setSink([](std::string_view) {});
        manager_ = kelvosdk::KelvoManager::sharedInstanceWithKelvoConfiguration({});
        kelvosdk::KelvoControl(manager_).failCountries(std::nullopt);
        fetcher = std::make_shared<KelvoDataFetcher>(PreservedPreferences::makeStandard(),
                                                     AppPreferences::makeStandard(), manager_, ErrorSender{},
                                                     KorvexVPNService::makeEventTracker(), User::makeStandard());
        fetcher->preservedPreferences.setSelectedProtocol(VPNProtocol(VPNProtocol::UDP));
    }
    // The flush comes before the folder is removed, because a queued store would otherwise still
    // write to defaults.plist.
    ~Environment() {
        DeferredStore::flush();
        kelvosdk::KelvoControl::reset();
        foundation::UserDefaults::setStandard(nullptr);
        foundation::Log::setSink(nullptr);
        std::filesystem::remove_all(dir_);
    }
    std::shared_ptr<KelvoDataFetcher> fetcher;

private:
    std::filesystem::path dir_;
    std::shared_ptr<kelvosdk::KelvoManager> manager_;
};

void fetchFilterSort(benchmark::State& state, const std::vector<kelvosdk::KelvoCountry>& countries) {
    // Built outside the loop, so its cost stays out of the timings.
    Environment environment;
    for (auto _ : state) {
        KelvoDataFetcher::Servers servers;
        // The sort below reads servers at once, so the callback must have run by the time
        // fetchLocations returns.
        environment.fetcher->fetchLocations(countries, [&](auto delivered) { servers = std::move(*delivered); });
        std::sort(servers.begin(), servers.end(), [](auto& a, auto& b) { return a->name < b->name; });
        for (auto& country : servers)
            if (country->servers)
                std::sort(country->servers->begin(), country->servers->end(),
                          [](auto& a, auto& b) { return a->latency < b->latency; });
        benchmark::DoNotOptimize(servers);
    }
    // Counts the input countries, not the delivered ones.
    state.counters["countries"] = static_cast<double>(countries.size());
}

void BM_FetchFilterSortBundledInventory(benchmark::State& state) {
    fetchFilterSort(state, kelvosdk::Inventory::bundled().countries);
}
BENCHMARK(BM_FetchFilterSortBundledInventory)->Unit(benchmark::kMillisecond);

void BM_FetchFilterSortLargeInventory(benchmark::State& state) { fetchFilterSort(state, synthetic(200, 3000)); }
BENCHMARK(BM_FetchFilterSortLargeInventory)->Unit(benchmark::kMillisecond);

// One delivery of the large inventory as its caller sees it (its store is
// written outside the timed part, as between a user's deliveries), and the
// same delivery waiting for its stored list to be written, as it used to.
void deliverLarge(benchmark::State& state, bool waitForStore) {
    Environment environment;
    auto countries = synthetic(200, 3000);
    for (auto _ : state) {
        // The screens hand over the list they just read; the bench's own copy is not timed.
        state.PauseTiming();
        auto handed = countries;
        state.ResumeTiming();
        std::size_t delivered = 0;
        // The list is moved away here, which is why each iteration needs a fresh copy.
        environment.fetcher->fetchLocations(std::move(handed), [&](auto servers) { delivered = servers->size(); });
        if (waitForStore) {
            DeferredStore::flush();
        } else {
            state.PauseTiming();
            // Flushing between iterations keeps one delivery's store from running into the next
            // measurement.
            DeferredStore::flush();
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(delivered);
    }
}
void BM_DeliverLargeInventory(benchmark::State& state) { deliverLarge(state, false); }
void BM_DeliverLargeInventoryWaitingForStore(benchmark::State& state) { deliverLarge(state, true); }
BENCHMARK(BM_DeliverLargeInventory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeliverLargeInventoryWaitingForStore)->Unit(benchmark::kMillisecond);

// The same list is passed in each iteration, and the result goes straight to DoNotOptimize so that
// the work is not optimised away.
void BM_FilterAndBuildLargeInventory(benchmark::State& state) {
    Environment environment;
    auto countries = synthetic(200, 3000);
    for (auto _ : state) {
        auto filtered = KelvoDataFetcher::filterCountries(countries, "OpenVPN (TCP)");
        benchmark::DoNotOptimize(environment.fetcher->buildServers(filtered, {}, {}, nullptr));
    }
}
BENCHMARK(BM_FilterAndBuildLargeInventory)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvex
