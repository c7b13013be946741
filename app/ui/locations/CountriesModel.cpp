/*
 * Loads the location inventory, measures latencies in two passes when ping display is on, and
 * publishes the results through observable properties that the views follow. A load runs from the
 * fetcher's answer to the flat search list, then to the country measurement and the city
 * measurement; each answer is moved to the main thread and dropped if a newer delivery has
 * arrived. Searches pick a source list, narrow it by term and filters and store it as the content,
 * which a separate arranger keeps sorted. Notifications about favourites, ping, preferences,
 * account, login and network feed the same state, so the model must have its observers registered
 * before it reacts to them.
 */
#include "locations/CountriesModel.h"

#include "api/AppManager.h"
#include "engine/KelvoDataFetcher.h"
#include "foundation/AnalyticsEvent.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Log.h"
#include "foundation/User.h"
#include "kit/Alert.h"
#include "shell/SessionLogout.h"
#include "kit/SupportLinks.h"

#include <any>
#include <map>
#include <string>
#include <utility>

namespace korvex {

namespace {

// Observers are matched by these strings, so each must stay identical to the name the poster uses.
constexpr std::string_view accountChangedNotification = "VPNAccountDidChangeNotification";
constexpr std::string_view NetworkReachabilityChangedNotification = "NetworkReachabilityChangedNotification";
constexpr std::string_view FavoritesUpdated = "FavoritesUpdated";

// Runs work on the main queue, at once when already there, and only while the model lives.
template <typename Work>
void onMain(const QPointer<CountriesModel>& model, Work work) {
    // On the main thread the work has finished when this returns; from another thread it has only
    // been queued, so a caller must not count on its effects.
    if (foundation::DispatchQueue::isMainThread()) {
        if (model) work(*model);
        return;
    }
    // The pointer is tested when the block runs, not when it is queued, because the model may be
    // destroyed in between.
    foundation::DispatchQueue::main().async([model, work = std::move(work)]() mutable {
        if (model) work(*model);
    });
}

// Gives the arranger one comparable value for a row and a descriptor key. An empty key stands for
// a null row or a value that is neither integer nor text.
appkit::SortKey countrySortKey(const ServerPointer& server, std::string_view key) {
    if (!server) return {};
    if (key == "name") return QString::fromStdString(server->name);
    if (key == "priority") return server->priority;
    if (key == "latency") {
        // A failed or missing measurement is no latency at all: it sorts last.
        if (server->latency == 0 || server->latency == Server::LatencyNotMeasured) return {};
        return server->latency;
    }
    // Keys without a branch of their own are looked up by name on the record; an integer is tried
    // before text so that numbers compare as numbers.
    const auto value = server->valueForKey(key);
    if (const auto number = value.toInteger()) return *number;
    if (const auto* text = value.toText()) return QString::fromStdString(*text);
    return {};
}

// Starts the clock for an event. A tracker without a mixpanel object skips the timing silently.
void timeEvent(const EventTracker& tracker, AnalyticsEvent event) {
    if (const auto& mixpanel = tracker.mixpanel()) mixpanel->timeEvent(EventTracker::eventName(event));
}

}  // namespace

// The starting order is chosen from the member preference_, since the parameter has been moved
// from by then. In ping order, rows with equal latency are settled by priority and then by name;
// in rank order, equal priorities are settled by name.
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
      sortDescriptors_(preference_.enablePing() ? pingSortDescriptor : rankSortDescriptor),
      enablePing_(preference_.enablePing()),
      arranged_(&countrySortKey),
      self_(this) {
    fetching_.onChange([this](bool) { emit fetchingChanged(); });
    searching_.onChange([this](bool) { emit searchingChanged(); });
    searchingValue_.onChange([this](const QString&) { emit searchingValueChanged(); });
    // The arranger receives the list before the signal goes out, so a slot that reads
    // arrangedContent() already sees the new rows. A missing list is arranged as an empty one,
    // while content itself stays missing.
    content_.onChange([this](const auto& list) {
        arranged_.setContent(list.value_or(Servers{}));
        emit contentChanged();
    });
    contentWithCities_.onChange([this](const auto&) { emit contentWithCitiesChanged(); });
    countriesContent_.onChange([this](const auto&) { emit countriesContentChanged(); });
    favoritesContent_.onChange([this](const auto&) { emit favoritesContentChanged(); });
    sortDescriptors_.onChange([this](const SortDescriptors& descriptors) {
        arranged_.setSortDescriptors(descriptors);
        emit sortDescriptorsChanged();
    });
    enablePing_.onChange([this](bool) { emit pingDisplayChanged(); });
    // The starting descriptors were set in the initialiser list, before the handler above existed,
    // so they are handed to the arranger by hand.
    arranged_.setSortDescriptors(sortDescriptors_.get());
}

CountriesModel::~CountriesModel() = default;

// A missing list becomes an invalid QVariant, which lets a binding tell "not loaded" from a list
// with no rows.
QVariant CountriesModel::listValue(const std::optional<Servers>& list) {
    return list ? QVariant::fromValue(*list) : QVariant();
}

const CountriesModel::Servers& CountriesModel::arrangedContent() { return arranged_.arrangedObjects(); }

// Reads the model's own ping flag, not the stored preference, so a caller reacting to a preference
// change must update enablePing_ first.
void CountriesModel::setDefaultOrder() {
    setSortDescriptors(enablePing() ? pingSortDescriptor : rankSortDescriptor);
}

void CountriesModel::load() {
    // One request at a time: a call made while fetching is true does nothing and is not
    // remembered.
    if (fetching()) return;
    fetching_.set(true);
    timeEvent(kelvoDataFetcher_->eventTracker, AnalyticsEvent::LocationLoadTime);
    auto cached = kelvoDataFetcher_->appPreference.countries();
    // The answer may come after the model is gone, so the callback holds the guarded pointer
    // instead of this. A failure is reduced to a missing list, which receiveLocations() treats as
    // the end of the request.
    kelvoDataFetcher_->fetchLocations(std::move(cached), [model = self_](foundation::Expected<Servers> servers) {
        std::optional<Servers> list;
        if (servers) list = *servers;
        onMain(model, [list = std::move(list)](CountriesModel& m) { m.receiveLocations(list); });
    });
}

void CountriesModel::receiveLocations(const std::optional<Servers>& servers) {
    // A failed fetch only ends the request; the lists from the last delivery stay in place.
    if (!servers) {
        fetching_.set(false);
        return;
    }
    // Answers carry the number they started with. If delivery 2 arrives while delivery 1 is being
    // measured, generation_ is 2 and an answer carrying 1 is ignored.
    const auto generation = ++generation_;
    // Must be set before the steps below, because both searchCountries() and measureCountries()
    // read the countries back from this property.
    countriesContent_.set(*servers);
    Servers all;
    // Flattens the tree with each country directly before its cities: country A with cities a1 and
    // a2, then country B without a server list, gives A, a1, a2, B.
    for (const auto& country : *servers) {
        if (!country) continue;
        all.push_back(country);
        if (country->servers) all.insert(all.end(), country->servers->begin(), country->servers->end());
    }
    // Every location is searchable at once; a measurement that fails must not leave the
    // search over all locations empty.
    contentWithCities_.set(std::move(all));
    // Without ping the delivery is complete here. With ping, fetching stays true until the city
    // pass ends or either pass answers without a list.
    if (!preference_.enablePing()) {
        fetching_.set(false);
        searchCountries();
        return;
    }
    measureCountries(generation);
}

void CountriesModel::measureCountries(std::uint64_t generation) {
    // A copy of the list goes along with the request, so the answer is applied to the same records
    // that were measured even if the property changes meanwhile.
    const auto countries = countriesContent().value_or(Servers{});
    const auto& manager = kelvoDataFetcher_->kelvoManager;
    if (!manager) {
        endMeasurementWithoutList(generation);
        return;
    }
    auto records = KelvoDataFetcher::makeKelvoCountries(countries);
    auto recommended = kelvoDataFetcher_->appPreference.recommendedServer();
    timeEvent(kelvoDataFetcher_->eventTracker, AnalyticsEvent::PingTime);
    // The error argument is ignored; the absence of a list alone decides that the pass failed.
    manager->getOptimizedCountries(
        std::move(records),
        kelvosdk::KelvoManager::CountriesAnswer(
            [model = self_, generation, countries, recommended](std::optional<std::vector<kelvosdk::KelvoCountry>> answer,
                                                                std::optional<foundation::Error>) {
                onMain(model, [=](CountriesModel& m) {
                    // An outdated answer leaves fetching alone, as that flag now belongs to the
                    // newer run.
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

// Second stage of a measured load: publishes the measured countries, then sends all their cities
// off to be measured as one list.
void CountriesModel::receiveCountryLatencies(Servers countries, std::uint64_t generation) {
    countriesContent_.set(countries);
    Servers cities;
    for (const auto& country : countries)
        if (country && country->servers) cities.insert(cities.end(), country->servers->begin(), country->servers->end());
    // While a search is active the shown rows are left alone until the city pass ends, when
    // receiveCityLatencies() runs the search; otherwise they are refreshed now.
    if (!searching()) searchCountries();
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
                    // The generation is compared again, since a new delivery can arrive during the
                    // city pass too.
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

// Last stage of a measured load. Here all countries come first and the cities follow, so A with a1
// and a2 plus B gives A, B, a1, a2, unlike the order built in receiveLocations().
void CountriesModel::receiveCityLatencies(Servers countries, Servers cities, std::uint64_t) {
    countries.insert(countries.end(), cities.begin(), cities.end());
    fetching_.set(false);
    contentWithCities_.set(std::move(countries));
    if (searching()) searchCountries();
    // The time is stored before the notification is posted, so an observer that reads it in
    // response finds the new value.
    preference_.setPingedAt(foundation::Date::now());
    if (kelvo_) kelvo_->pingDedicatedIPServer();
    foundation::NotificationCenter::defaultCenter().post(std::string(PingedAtChangedNotification));
}

void CountriesModel::endMeasurementWithoutList(std::uint64_t) {
    fetching_.set(false);
    // The header's spinner waits for this; pingedAt stays as it was.
    foundation::NotificationCenter::defaultCenter().post(std::string(PingedAtChangedNotification));
}

// Puts the stored favourites on screen directly, without term or filters, and keeps them as the
// source that searchCountries() uses while favoriteSeleceted is set.
void CountriesModel::loadFavorites() {
    const auto favorites = PreservedPreferences::makeStandard().favorites();
    content_.set(favorites);
    favoritesContent_.set(favorites);
}

std::size_t CountriesModel::favoriteCount() const { return PreservedPreferences::makeStandard().favorites().size(); }

void CountriesModel::searchCountries() { search(favoriteSeleceted ? favoritesContent() : countriesContent()); }

void CountriesModel::searchAllLocations() { search(contentWithCities()); }

void CountriesModel::search(const std::optional<Servers>& source) {
    // The cleaned term is written back to the property, so views bound to it show the text that
    // was really searched for.
    const auto term = cleanSearchText(searchingValue());
    searchingValue_.set(term);
    if (!term.isEmpty()) foundation::Log::trace("searchingValue " + term.toStdString());
    // A source that has not been loaded gives missing content, not an empty result, so "nothing
    // yet" stays distinct from "nothing found".
    if (!source) {
        content_.set(std::nullopt);
        return;
    }
    // Only when both term and filters are empty is the source taken whole; an empty term with an
    // active filter still goes through the matcher.
    if (term.isEmpty() && filterString().empty()) {
        content_.set(*source);
        return;
    }
    content_.set(LocationMatcher(term, filterValue).filter(*source, searchIndex_));
}

void CountriesModel::connect(const ServerPointer& server, bool fromSearch) {
    if (!server) return;
    // The extension check comes before the connection attempt: while an install is needed, the
    // screen shows its notice, if it still exists, and no connect is started.
    if (PreservedPreferences::makeStandard().needsSystemExtensionInstall()) {
        if (auto screen = countriesDelegate.lock()) screen->showExtensionNotice();
        return;
    }
    if (!kelvo_) return;
    // The callback captures the server and the search flag but not the model, so an error can
    // still be shown after the model has gone.
    kelvo_->connectToServer(server, ConnectVia::Country, SelectedInterfaceScreen::Location, ConnectionInitiatedBy::User,
                            fromSearch ? SelectedInterface::Search : SelectedInterface::List, false, true,
                            [server, fromSearch](std::optional<foundation::Error> error) {
                                // Refusals come from the SDK's threads; sheets belong on the main queue.
                                foundation::DispatchQueue::main().async([server, fromSearch, error = std::move(error)] {
                                    showConnectError(error, server, fromSearch);
                                });
                            });
}

void CountriesModel::showConnectError(const std::optional<foundation::Error>& error, const ServerPointer& server,
                                      bool fromSearch) {
    // No error means the connect was accepted and there is nothing to show.
    if (!error) return;
    // The request repeats the server, route, screen, initiator and interface that connect()
    // passed, so the two places must be changed together.
    Alert::ConnectRequest request;
    request.server = server;
    request.connectVia = ConnectVia::Country;
    request.selectedInterfaceScreen = SelectedInterfaceScreen::Location;
    request.connectionInitiatedBy = ConnectionInitiatedBy::User;
    request.selectedInterface = fromSearch ? SelectedInterface::Search : SelectedInterface::List;
    request.forceIKEv2 = false;
    request.refuseIfActive = true;
    // Logging out is handed over as a callback; the manager, user and tracker are looked up when
    // it runs, not when the sheet is prepared.
    Alert::handleConnectError(*error, request, &SupportLinks::liveChat, [] {
        SessionLogout::logout(kelvosdk::KelvoManager::sharedInstance(), User::makeStandard(), EventTracker::makeDefault());
    });
}

void CountriesModel::applySortMode(SortMode mode) {
    auto& manager = AppManager::shared();
    switch (mode) {
        // Alphabetical and popularity each switch their own flag on and the other two off, so
        // choosing one cancels the other.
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
        // Follows the stored preference: with ping display off, this choice falls back to rank
        // order through setDefaultOrder().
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

// Replaces the entry under key 0 and leaves other keys alone. No search is run, so the shown rows
// change only with the next one.
void CountriesModel::resetFilter() { filterValue[0] = FilterStructure::p2p(); }

// Call once per model: each call adds a further set of tokens, and every handler would then run
// once per set.
void CountriesModel::registerObservers() {
    auto& center = foundation::NotificationCenter::defaultCenter();
    using Handler = void (CountriesModel::*)(const foundation::Notification&);
    const std::pair<std::string_view, Handler> table[] = {
        {FavoritesUpdated, &CountriesModel::favoritesChanged},
        {EnablePingChangedNotification, &CountriesModel::enablePingChanged},
        {RefreshPingValues, &CountriesModel::enablePingChanged},
        {PreservedPreferences::PreferencesRefreshed, &CountriesModel::preferenceCleared},
        {accountChangedNotification, &CountriesModel::VPNAccountDidChanged},
        {NetworkReachabilityChangedNotification, &CountriesModel::networkStateChanged},
        {User::LoggedInChanged, &CountriesModel::loginChanged},
    };
    // The tokens go first when the model goes, and wait for a handler running on another thread.
    for (const auto& [name, handler] : table)
        observers_.push_back(center.addObserver(std::string(name), [this, handler = handler](const auto& n) {
            (this->*handler)(n);
        }));
}

void CountriesModel::favoritesChanged(const foundation::Notification& notification) {
    const auto change = KelvoDataFetcher::favoriteChange(notification);
    if (!change) return;
    // Only the new state and the id cross to the main thread; the notification itself is not kept.
    onMain(self_, [added = change->added, id = change->id](CountriesModel& m) {
        if (!m.content()) return;
        for (const auto& row : *m.content()) {
            if (!row || row->id != id) continue;
            // The flag changes inside the shared record while the list stays the same, so no
            // contentChanged follows and the delegate is told to redraw that one row.
            row->favorite = added;
            if (auto screen = m.delegate.lock()) screen->reloadRow(id);
            return;
        }
    });
}

void CountriesModel::enablePingChanged(const foundation::Notification&) {
    onMain(self_, [](CountriesModel& m) {
        // The flag is refreshed first because setDefaultOrder() reads it. The new order applies at
        // once to the present rows, and load() then fetches new values unless a request is already
        // running.
        m.enablePing_.set(m.preference_.enablePing());
        m.setDefaultOrder();
        m.load();
    });
}

void CountriesModel::preferenceCleared(const foundation::Notification&) {
    onMain(self_, [](CountriesModel& m) {
        m.enablePing_.set(m.preference_.enablePing());
        m.setDefaultOrder();
        // Clears the favourite mark on the shown rows and on the cities nested in them. These
        // edits raise no content signal, hence the full reload below.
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
        // Lets a new load() start even if an earlier one has not answered; the generation number
        // then sorts out measurements that overlap.
        m.fetching_.set(false);
        if (auto screen = m.delegate.lock()) screen->reloadAll();
        m.resetFilter();
    });
}

void CountriesModel::networkStateChanged(const foundation::Notification& notification) {
    // The pointer form of any_cast gives null for a payload of another type instead of throwing,
    // so such a notification is ignored.
    const auto* values = std::any_cast<foundation::Dictionary>(&notification.object);
    if (!values) return;
    const auto reachable = values->find("reachable");
    // Only an explicit true passes. A missing entry, a false or a value that is not a boolean
    // leaves the rows as they are.
    if (reachable == values->end() || reachable->second.toBool() != std::optional<bool>(true)) return;
    onMain(self_, [](CountriesModel& m) {
        if (auto screen = m.delegate.lock()) screen->reloadAll();
    });
}

void CountriesModel::loginChanged(const foundation::Notification&) {
    onMain(self_, [](CountriesModel& m) { m.resetFilter(); });
}

}  // namespace korvex
