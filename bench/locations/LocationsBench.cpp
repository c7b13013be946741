// A keystroke in a location search, to the list showing the filtered, sorted rows:
// the text cleaned, every country and city matched, the rows arranged, the list
// model reset and the visible rows painted. With the bundled inventory and with a
// generated one of 200 countries holding 3,000 cities (3,200 rows). Counters: the
// rows shown, the widgets alive in the list's viewport and the process's RSS. Goal:
// one frame (16 ms) per keystroke. Runs offscreen.

#include "api/AppManager.h"
#include "appkit/Image.h"
#include "appkit/ListView.h"
#include "engine/KorvexVPNService.h"
#include "foundation/AppPreferences.h"
#include "foundation/Bundle.h"
#include "foundation/NotificationCenter.h"
#include "foundation/PreservedPreferences.h"
#include "foundation/UserDefaults.h"
#include "kelvosdk/Inventory.h"
#include "kelvosdk/testing/KelvoControl.h"
#include "keychain/Keychain.h"
#include "keychain/testing/MemoryStore.h"
#include "locations/CountriesModel.h"
#include "locations/LocationsListModel.h"
#include "support/TempHome.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace korvex;

// Created on the first call, and the same instance is returned afterwards. argc, name and argv are
// static because QApplication keeps referring to them for as long as it lives; locals would
// dangle. It is not deleted.
QApplication& application() {
    static int argc = 1;
    static char name[] = "locations_bench";
    static char* argv[] = {name, nullptr};
    // The platform must be set before the constructor, which reads it. The 0 leaves a
    // QT_QPA_PLATFORM already in the environment in force.
    static QApplication* app = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new QApplication(argc, argv);
    }();
    return *app;
}

// A line "VmRSS:   204800 kB" gives 200: stod skips the padding and stops at the unit. Without
// such a line the result is 0.
double rssMegabytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// Nothing here is random, so equal arguments give equal lists and runs stay comparable.
std::vector<kelvosdk::KelvoCountry> generated(int countries, int citiesEach) {
    static const char* syllables[] = {"ka", "lo", "mi", "sa", "to", "ve", "ri", "na", "po", "de", "qu", "zu"};
    std::vector<kelvosdk::KelvoProtocol> protocols;
    for (const char* slug : {"IKEV", "UDP", "TCP", "WireGuard", "IPSEC"}) protocols.emplace_back(slug);
    // Reads n as three base-12 digits, lowest first: 3 gives sa, ka, ka, so "Sakaka". Words repeat
    // every 1728 values, and n must not be negative, since it indexes the table.
    auto word = [&](int n) {
        std::string w;
        for (int i = 0; i < 3; ++i, n /= 12) w += syllables[n % 12];
        w[0] = static_cast<char>(w[0] - 'a' + 'A');
        return w;
    };
    std::vector<kelvosdk::KelvoCountry> list;
    std::int64_t centre = 1;
    for (int c = 0; c < countries; ++c) {
        kelvosdk::KelvoCountry country;
        // Two letters counted in base 26: 27 gives "BB". Codes repeat from the 677th country on.
        country.country = std::string{static_cast<char>('A' + c / 26 % 26), static_cast<char>('A' + c % 26)};
        // The appended index keeps country names distinct where words repeat.
        country.name = word(c * 7 + 3) + " " + std::to_string(c);
        country.protocols = protocols;
        country.dataCenters = std::vector<kelvosdk::KelvoDatacenters>{{centre++, "127.0.9.1", 0, {}}};
        std::vector<kelvosdk::KelvoCity> cities;
        for (int i = 0; i < citiesEach; ++i) {
            kelvosdk::KelvoCity city;
            // Ids stay unique only up to 100 cities per country: a city 100 of country 0 would
            // share 100100 with city 0 of country 1.
            city.cityId = 100000 + c * 100 + i;
            // Every third city, 5 of 15, carries the accented word that the typed texts spell out.
            city.name = word(c * 31 + i * 5 + 1) + (i % 3 == 0 ? " São" : "");
            city.country = country.country;
            city.data_centers = std::vector<kelvosdk::KelvoDatacenters>{{centre++, "127.0.9.2", 0, {}}};
            cities.push_back(std::move(city));
        }
        country.cities = std::move(cities);
        list.push_back(std::move(country));
    }
    return list;
}

// The app's stores in a temporary home, the SDK stand-in, a countries model
// loaded from a cached list, and a list on screen showing its rows.
class Scene final {
public:
    // Replaces process-wide instances that the destructor clears again, so two scenes must not
    // overlap. They are in place before the manager and the models are made.
    explicit Scene(std::vector<kelvosdk::KelvoCountry> countries) {
        application();
        defaults_ = std::make_shared<foundation::UserDefaults>(home_.configHome() / "defaults.plist");
        foundation::UserDefaults::setStandard(defaults_);
        keychain::Keychain::setDefaultStore(std::make_shared<keychain::MemoryStore>());
        foundation::Bundle::setMain(std::make_shared<foundation::Bundle>(
            KORVEX_RESOURCES_DIR, foundation::Dictionary{}, std::vector<std::string>{"en"}));
        appkit::Image::setDirectory(std::filesystem::path(KORVEX_RESOURCES_DIR) / "images");
        foundation::NotificationCenter::setDefaultCenter(std::make_shared<foundation::NotificationCenter>());
        AppManager::setShared(std::make_shared<AppManager>());
        PreservedPreferences::makeStandard().setSelectedProtocol(VPNProtocol::IKEv2);
        PreservedPreferences::makeStandard().setEnablePing(false);
        AppPreferences::makeStandard().setCountries(std::optional(countries));
        kelvosdk::KelvoControl::reset();
        sdk_ = kelvosdk::KelvoManager::sharedInstanceWithKelvoConfiguration({});
        // Set before load(), so the list stored in the preferences above is what the model has to
        // work from.
        kelvosdk::KelvoControl(sdk_).failCountries(foundation::Error("KelvoSDK", 5000, "offline"));
        model_ = std::make_unique<CountriesModel>(Kelvo::makeDefault(), KelvoDataFetcher::makeDefault(),
                                                  PreservedPreferences::makeStandard(),
                                                  KorvexVPNService::makeEventTracker());
        model_->load();
        list_ = std::make_unique<LocationsListModel>();
        delegate_ = std::make_unique<LocationRowDelegate>(*list_, true);
        view_ = std::make_unique<appkit::ListView>();
        // The view gets plain pointers to the model and the delegate; the scene owns both and must
        // keep them alive longer than the view.
        view_->setModel(list_.get());
        view_->setRowDelegate(delegate_.get());
        view_->resize(400, 600);
        view_->show();
        // Handles the events of the first show here, outside the timed loop.
        QApplication::processEvents();
    }

    // Users go before what they use: the view, then the delegate, which was built on the list
    // model, then the models. The process-wide instances are cleared last.
    ~Scene() {
        view_.reset();
        delegate_.reset();
        list_.reset();
        model_.reset();
        kelvosdk::KelvoControl::drain();
        sdk_.reset();
        kelvosdk::KelvoControl::reset();
        AppManager::setShared(nullptr);
        foundation::NotificationCenter::setDefaultCenter(nullptr);
        foundation::UserDefaults::setStandard(nullptr);
        keychain::Keychain::setDefaultStore(nullptr);
        foundation::Bundle::setMain(nullptr);
    }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // One keystroke: the field's text in, the visible rows painted.
    std::size_t type(const QString& text) {
        model_->setSearchingValue(text);
        model_->searchAllLocations();
        list_->setRows(LocationsListModel::countryRows(model_->arrangedContent()));
        // repaint() paints before it returns. update() would only queue the paint, and no event
        // loop runs between keystrokes, so painting would go unmeasured.
        view_->viewport()->repaint();
        return list_->rows().size();
    }

    // Absent content counts as 0 rows.
    std::size_t allRows() const { return model_->contentWithCities() ? model_->contentWithCities()->size() : 0; }
    // findChildren is recursive, so widgets nested inside rows count too.
    qsizetype widgetsAlive() const { return view_->viewport()->findChildren<QWidget*>().size(); }

private:
    // Declared first, so destroyed last: the defaults kept in this directory are released before
    // it.
    support::TempHome home_;
    std::shared_ptr<foundation::UserDefaults> defaults_;
    std::shared_ptr<kelvosdk::KelvoManager> sdk_;
    std::unique_ptr<CountriesModel> model_;
    std::unique_ptr<LocationsListModel> list_;
    std::unique_ptr<LocationRowDelegate> delegate_;
    std::unique_ptr<appkit::ListView> view_;
};

// Building the scene comes before the loop and is not timed.
void runKeystrokes(benchmark::State& state, std::vector<kelvosdk::KelvoCountry> countries) {
    Scene scene(std::move(countries));
    // Typing "sao p", then deleting it again.
    const std::vector<QString> texts{"s", "sa", QStringLiteral("sã"), QStringLiteral("são"), QStringLiteral("são "),
                                     QStringLiteral("são p"), QStringLiteral("são "), QStringLiteral("são"),
                                     "sa", "s", ""};
    // Wraps over the 11 texts, the last being empty. After 25 iterations the last text is number
    // 24 % 11 = 2, "sã", so rows_shown_last depends on the iteration count.
    std::size_t i = 0;
    std::size_t shown = 0;
    for (auto _ : state) {
        shown = scene.type(texts[i++ % texts.size()]);
        benchmark::DoNotOptimize(shown);
    }
    // Read while the scene is alive, so the widget count and the RSS include its list.
    state.counters["rows"] = static_cast<double>(scene.allRows());
    state.counters["rows_shown_last"] = static_cast<double>(shown);
    state.counters["widgets_alive"] = static_cast<double>(scene.widgetsAlive());
    state.counters["rss_mb"] = rssMegabytes();
}

void BM_KeystrokeBundledInventory(benchmark::State& state) {
    application();
    // A failed load falls back to an empty inventory and the benchmark still runs; check the rows
    // counter before trusting its time.
    runKeystrokes(state, kelvosdk::Inventory::load(std::filesystem::path(KORVEX_RESOURCES_DIR) / "KelvoInventory.json")
                             .value_or(kelvosdk::Inventory{})
                             .countries);
}
BENCHMARK(BM_KeystrokeBundledInventory)->Unit(benchmark::kMillisecond);

void BM_Keystroke200Countries3000Cities(benchmark::State& state) {
    runKeystrokes(state, generated(200, 15));
}
BENCHMARK(BM_Keystroke200Countries3000Cities)->Unit(benchmark::kMillisecond);

}  // namespace
