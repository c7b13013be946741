#include "locations/CountriesModel.h"

#include "api/AppManager.h"
#include "engine/KelvoDataFetcher.h"
#include "foundation/AnalyticsEvent.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Log.h"
#include "foundation/User.h"

#include <any>
#include <map>
#include <string>
#include <utility>

namespace korvex {

namespace {

constexpr std::string_view NetworkReachabilityChangedNotification = "NetworkReachabilityChangedNotification";
constexpr std::string_view FavoritesUpdated = "FavoritesUpdated";

void timeEvent(const EventTracker& tracker, AnalyticsEvent event) {
    if (const auto& mixpanel = tracker.mixpanel()) mixpanel->timeEvent(EventTracker::eventName(event));
}

}  // namespace

CountriesModel::CountriesModel(std::shared_ptr<Kelvo> kelvo, std::shared_ptr<KelvoDataFetcher> kelvoDataFetcher,
                               PreservedPreferences preference, EventTracker eventTracker, QObject* parent)
    : QObject(parent),
      nameSortDescriptor{{"name", true}},
      rankSortDescriptor{{"priority", false}, {"name", true}},
      pingSortDescriptor{{"latency", true}, {"priority", false}, {"name", true}},
      filterValue{{0, FilterStructure::p2p()}},
      kelvo_(std::move(kelvo)),
      kelvoDataFetcher_(std::move(kelvoDataFetcher)),
      preference_(std::move(preference)),
      eventTracker_(std::move(eventTracker)),
      enablePing_(preference_.enablePing()),
      list_(preference_.enablePing() ? pingSortDescriptor : rankSortDescriptor, [this] { emit contentChanged(); },
            [this] { emit sortDescriptorsChanged(); }),
      self_(this) {
    fetching_.onChange([this](bool) { emit fetchingChanged(); });
    searching_.onChange([this](bool) { emit searchingChanged(); });
    searchingValue_.onChange([this](const QString&) { emit searchingValueChanged(); });
    contentWithCities_.onChange([this](const auto&) { emit contentWithCitiesChanged(); });
    countriesContent_.onChange([this](const auto&) { emit countriesContentChanged(); });
    favoritesContent_.onChange([this](const auto&) { emit favoritesContentChanged(); });
    enablePing_.onChange([this](bool) { emit pingDisplayChanged(); });
}

CountriesModel::~CountriesModel() = default;

QVariant CountriesModel::listValue(const std::optional<Servers>& list) {
    return list ? QVariant::fromValue(*list) : QVariant();
}

const CountriesModel::Servers& CountriesModel::arrangedContent() { return list_.arranged(); }

void CountriesModel::setDefaultOrder() {
    setSortDescriptors(enablePing() ? pingSortDescriptor : rankSortDescriptor);
}

void CountriesModel::load() {
    if (fetching()) return;
    fetching_.set(true);
    timeEvent(kelvoDataFetcher_->eventTracker, AnalyticsEvent::LocationLoadTime);
    auto cached = kelvoDataFetcher_->appPreference.countries();
    kelvoDataFetcher_->fetchLocations(std::move(cached), [model = self_](foundation::Expected<Servers> servers) {
        std::optional<Servers> list;
        if (servers) list = *servers;
        onMain(model, [list = std::move(list)](CountriesModel& m) { m.receiveLocations(list); });
    });
}

void CountriesModel::receiveLocations(const std::optional<Servers>& servers) {
    if (!servers) {
        fetching_.set(false);
        return;
    }
    const auto generation = ++generation_;
    countriesContent_.set(*servers);
    Servers all;
    for (const auto& country : *servers) {
        if (!country) continue;
        all.push_back(country);
        if (country->servers) all.insert(all.end(), country->servers->begin(), country->servers->end());
    }
    // Every location is searchable at once; a measurement that fails must not leave the
    // search over all locations empty.
    contentWithCities_.set(std::move(all));
    if (!preference_.enablePing()) {
        fetching_.set(false);
        searchAgain();
        return;
    }
    measureCountries(generation);
}

void CountriesModel::measureCountries(std::uint64_t generation) {
    const auto countries = countriesContent().value_or(Servers{});
    const auto& manager = kelvoDataFetcher_->kelvoManager;
    if (!manager) {
        endMeasurementWithoutList(generation);
        return;
    }
    auto records = KelvoDataFetcher::makeKelvoCountries(countries);
    auto recommended = kelvoDataFetcher_->appPreference.recommendedServer();
    timeEvent(kelvoDataFetcher_->eventTracker, AnalyticsEvent::PingTime);
    manager->getOptimizedCountries(
        std::move(records),
        kelvosdk::KelvoManager::CountriesAnswer(
            [model = self_, generation, countries, recommended](std::optional<std::vector<kelvosdk::KelvoCountry>> answer,
                                                                std::optional<foundation::Error>) {
                onMain(model, [=](CountriesModel& m) {
                    if (generation != m.generation_) return;  // a newer delivery is being measured
                    if (!answer) {
                        m.endMeasurementWithoutList(generation);
                        return;
                    }
                    // Copied here, on the main thread, because the records are the ones on screen.
                    m.kelvoDataFetcher_->updateCountryLatencies(
                        *answer, countries, recommended,
                        [&m, generation](Servers updated) { m.receiveCountryLatencies(std::move(updated), generation); });
                });
            }));
}

void CountriesModel::receiveCountryLatencies(Servers countries, std::uint64_t generation) {
    countriesContent_.set(countries);
    Servers cities;
    for (const auto& country : countries)
        if (country && country->servers) cities.insert(cities.end(), country->servers->begin(), country->servers->end());
    if (!searching()) searchAgain();
    const auto& manager = kelvoDataFetcher_->kelvoManager;
    auto records = KelvoDataFetcher::makeKelvoCities(cities);
    auto recommended = kelvoDataFetcher_->appPreference.recommendedServer();
    timeEvent(kelvoDataFetcher_->eventTracker, AnalyticsEvent::PingTime);
    manager->getOptimizedCities(
        std::move(records),
        kelvosdk::KelvoManager::CitiesAnswer(
            [model = self_, generation, countries, cities, recommended](
                std::optional<std::vector<kelvosdk::KelvoCity>> answer, std::optional<foundation::Error>) {
                onMain(model, [=](CountriesModel& m) {
                    if (generation != m.generation_) return;
                    if (!answer) {
                        m.endMeasurementWithoutList(generation);
                        return;
                    }
                    m.kelvoDataFetcher_->updateCityLatencies(*answer, cities, recommended,
                                                             [&m, generation, countries](Servers measured) {
                                                                 m.receiveCityLatencies(countries, std::move(measured),
                                                                                        generation);
                                                             });
                });
            }));
}

void CountriesModel::receiveCityLatencies(Servers countries, Servers cities, std::uint64_t) {
    countries.insert(countries.end(), cities.begin(), cities.end());
    fetching_.set(false);
    contentWithCities_.set(std::move(countries));
    if (searching()) searchAgain();
    preference_.setPingedAt(foundation::Date::now());
    if (kelvo_) kelvo_->pingDedicatedIPServer();
    foundation::NotificationCenter::defaultCenter().post(std::string(PingedAtChangedNotification));
}

void CountriesModel::endMeasurementWithoutList(std::uint64_t) {
    fetching_.set(false);
    // The header's spinner waits for this; pingedAt stays as it was.
    foundation::NotificationCenter::defaultCenter().post(std::string(PingedAtChangedNotification));
}

void CountriesModel::loadFavorites() {
    const auto favorites = PreservedPreferences::makeStandard().favorites();
    list_.setContent(favorites);
    favoritesContent_.set(favorites);
}

std::size_t CountriesModel::favoriteCount() const { return PreservedPreferences::makeStandard().favorites().size(); }

QString CountriesModel::takeSearchText(QString typed) {
    if (typed.size() > maxSearchLength) typed.truncate(maxSearchLength);
    setSearching(!typed.isEmpty());
    setSearchingValue(typed);
    return cleanSearchText(typed);
}

void CountriesModel::searchCountries() {
    searchScope_ = SearchScope::Countries;
    search(favoriteSeleceted ? favoritesContent() : countriesContent());
}

void CountriesModel::searchAllLocations() {
    searchScope_ = SearchScope::AllLocations;
    search(contentWithCities());
}

// A delivery that lands while a search is shown must not swap the search over every
// location for one over the countries alone.
void CountriesModel::searchAgain() {
    if (searchScope_ == SearchScope::AllLocations)
        searchAllLocations();
    else
        searchCountries();
}

void CountriesModel::search(const std::optional<Servers>& source) {
    const auto term = cleanSearchText(searchingValue());
    searchingValue_.set(term);
    if (!term.isEmpty()) foundation::Log::trace("searchingValue " + term.toStdString());
    if (!source) {
        list_.setContent(std::nullopt);
        return;
    }
    if (term.isEmpty() && filterString().empty()) {
        list_.setContent(*source);
        return;
    }
    list_.setContent(LocationMatcher(term, filterValue).filter(*source, searchIndex_));
}

void CountriesModel::connect(const ServerPointer& server, bool fromSearch) {
    connectFromRow(kelvo_, PreservedPreferences::makeStandard().needsSystemExtensionInstall(), countriesDelegate,
                   rowConnectRequest(server, ConnectVia::Country, listOrSearch(fromSearch)), AppScreen::Locations);
}

void CountriesModel::showConnectError(const std::optional<foundation::Error>& error, const ServerPointer& server,
                                      bool fromSearch) {
    showRowConnectError(error, rowConnectRequest(server, ConnectVia::Country, listOrSearch(fromSearch)),
                        AppScreen::Locations);
}

void CountriesModel::applySortMode(SortMode mode) {
    auto& manager = AppManager::shared();
    switch (mode) {
        case SortMode::Alphabetical:
            manager.isAlphabaticalSortingEnabled = true;
            manager.isPopularitySortingEnabled = false;
            manager.isPingSortingEnabled = false;
            setSortDescriptors(nameSortDescriptor);
            return;
        case SortMode::Popularity:
            manager.isPopularitySortingEnabled = true;
            manager.isAlphabaticalSortingEnabled = false;
            manager.isPingSortingEnabled = false;
            setSortDescriptors(rankSortDescriptor);
            return;
        case SortMode::Ping:
            enablePing_.set(preference_.enablePing());
            setDefaultOrder();
            return;
    }
}

void CountriesModel::trackLocationRequest(const std::string& searchText, const std::string& filters) const {
    eventTracker_.track(AnalyticsEvent::SubmitRequestLocation,
                        EventProperties{{"search_bar_content", searchText}, {"search_filter", filters}});
}

void CountriesModel::resetFilter() { filterValue[0] = FilterStructure::p2p(); }

void CountriesModel::registerObservers() {
    observe(observers_, this,
            {
                {FavoritesUpdated, &CountriesModel::favoritesChanged},
                {EnablePingChangedNotification, &CountriesModel::enablePingChanged},
                {RefreshPingValues, &CountriesModel::enablePingChanged},
                {PreservedPreferences::PreferencesRefreshed, &CountriesModel::preferenceCleared},
                {VPNAccountDidChangeNotification, &CountriesModel::VPNAccountDidChanged},
                {NetworkReachabilityChangedNotification, &CountriesModel::networkStateChanged},
                {User::LoggedInChanged, &CountriesModel::loginChanged},
            });
}

void CountriesModel::favoritesChanged(const foundation::Notification& notification) {
    followFavorite(self_, notification);
}

void CountriesModel::enablePingChanged(const foundation::Notification&) {
    onMain(self_, [](CountriesModel& m) {
        m.enablePing_.set(m.preference_.enablePing());
        m.setDefaultOrder();
        m.load();
    });
}

void CountriesModel::preferenceCleared(const foundation::Notification&) {
    onMain(self_, [](CountriesModel& m) {
        m.enablePing_.set(m.preference_.enablePing());
        m.setDefaultOrder();
        if (m.content())
            for (const auto& row : *m.content()) {
                if (!row) continue;
                row->favorite = false;
                if (row->servers)
                    for (const auto& city : *row->servers)
                        if (city) city->favorite = false;
            }
        if (auto screen = m.delegate.lock()) screen->reloadAll();
    });
}

void CountriesModel::VPNAccountDidChanged(const foundation::Notification&) {
    onMain(self_, [](CountriesModel& m) {
        m.fetching_.set(false);
        if (auto screen = m.delegate.lock()) screen->reloadAll();
        m.resetFilter();
    });
}

void CountriesModel::networkStateChanged(const foundation::Notification& notification) {
    const auto* values = std::any_cast<foundation::Dictionary>(&notification.object);
    if (!values) return;
    const auto reachable = values->find("reachable");
    if (reachable == values->end() || reachable->second.toBool() != std::optional<bool>(true)) return;
    onMain(self_, [](CountriesModel& m) {
        if (auto screen = m.delegate.lock()) screen->reloadAll();
    });
}

void CountriesModel::loginChanged(const foundation::Notification&) {
    onMain(self_, [](CountriesModel& m) { m.resetFilter(); });
}

}  // namespace korvex
