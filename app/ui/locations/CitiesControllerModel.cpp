/*
 * Keeps a country's cities in order, asks for their latencies and starts connections from a row.
 * Changes reach the view by two routes: property and list callbacks become Qt signals, while edits
 * made inside the shared server records need an explicit reloadAll on the delegate.
 * refreshLatencies raises fetching_, the answer is merged by updateCityLatencies, and
 * receiveLatencies stores the result and lowers the flag. The notification handlers do their work
 * through onMain, using self_ rather than this.
 */
#include "locations/CitiesControllerModel.h"

#include "engine/KelvoDataFetcher.h"
#include "foundation/AnalyticsEvent.h"
#include "foundation/DispatchQueue.h"
#include "kelvosdk/KelvoManager.h"

#include <any>
#include <map>

namespace korvex {

// The ping order sorts by latency and breaks ties by name. The starting order follows the stored
// setting, so both descriptors and preference_ must be declared ahead of list_, which reads them
// while it is being built.
CitiesControllerModel::CitiesControllerModel(std::shared_ptr<Kelvo> kelvo,
                                             std::shared_ptr<KelvoDataFetcher> kelvoDataFetcher,
                                             PreservedPreferences preference, EventTracker eventTracker,
                                             QObject* parent)
    : QObject(parent),
      nameSortDescriptor{{"name", true}},
      pingSortDescriptor{{"latency", true}, {"name", true}},
      kelvo_(std::move(kelvo)),
      kelvoDataFetcher_(std::move(kelvoDataFetcher)),
      preference_(std::move(preference)),
      eventTracker_(std::move(eventTracker)),
      enablePing_(preference_.enablePing()),
      list_(preference_.enablePing() ? pingSortDescriptor : nameSortDescriptor, [this] { emit contentChanged(); },
            [this] { emit sortDescriptorsChanged(); }),
      self_(this) {
    fetching_.onChange([this](bool) { emit fetchingChanged(); });
    countryName_.onChange([this](const auto&) { emit countryNameChanged(); });
    enablePing_.onChange([this](bool) { emit pingDisplayChanged(); });
}

CitiesControllerModel::~CitiesControllerModel() = default;

const CitiesControllerModel::Servers& CitiesControllerModel::arrangedContent() { return list_.arranged(); }

// Also resets the order: with ping on, a name order picked by the user gives way to latency.
void CitiesControllerModel::applyPingSetting() {
    const bool on = preference_.enablePing();
    enablePing_.set(on);
    setSortDescriptors(on ? pingSortDescriptor : nameSortDescriptor);
}

void CitiesControllerModel::refreshLatencies() {
    // Reads the stored setting, not enablePing_. The fetching() check keeps a second request from
    // starting while one is under way.
    if (!preference_.enablePing() || fetching() || !content()) return;
    const auto& manager = kelvoDataFetcher_->kelvoManager;
    if (!manager) return;
    // Raised before the request goes out, so that the answer, however soon it comes, is what
    // lowers it.
    fetching_.set(true);
    // Copies the list, so the answer is matched with the cities that were asked about even if
    // content changes meanwhile.
    const auto cities = *content();
    auto records = KelvoDataFetcher::makeKelvoCities(cities);
    auto recommended = kelvoDataFetcher_->appPreference.recommendedServer();
    if (const auto& mixpanel = kelvoDataFetcher_->eventTracker.mixpanel())
        mixpanel->timeEvent(EventTracker::eventName(AnalyticsEvent::PingTime));
    // The callback holds the QPointer and not an owning pointer, so a pending request does not
    // keep the model alive.
    manager->getOptimizedCities(
        std::move(records),
        kelvosdk::KelvoManager::CitiesAnswer([model = self_, cities, recommended](
                                                 std::optional<std::vector<kelvosdk::KelvoCity>> answer,
                                                 std::optional<foundation::Error>) {
            onMain(model, [=](CitiesControllerModel& m) {
                // Without a list the request still ends, and the shown cities stay.
                if (!answer) return m.fetching_.set(false);
                m.kelvoDataFetcher_->updateCityLatencies(
                    *answer, cities, recommended, [&m](Servers updated) { m.receiveLatencies(std::move(updated)); });
            });
        }));
}

void CitiesControllerModel::receiveLatencies(Servers cities) {
    // Content goes in before the flag drops, so a listener to fetchingChanged already sees the new
    // list.
    list_.setContent(std::move(cities));
    fetching_.set(false);
    // The rows' records changed in place; the list is drawn again.
    if (auto screen = delegate.lock()) screen->reloadAll();
}

void CitiesControllerModel::connect(const ServerPointer& server, bool searching) {
    connectFromRow(kelvo_, preference_.needsSystemExtensionInstall(), citiesDelegate,
                   rowConnectRequest(server, ConnectVia::City, listOrSearch(searching)), AppScreen::Cities);
}

void CitiesControllerModel::showConnectError(const std::optional<foundation::Error>& error,
                                             const ServerPointer& server, bool searching) {
    showRowConnectError(error, rowConnectRequest(server, ConnectVia::City, listOrSearch(searching)), AppScreen::Cities);
}

void CitiesControllerModel::registerObservers() {
    // A second call returns here; otherwise each notification would be handled twice.
    if (!observers_.empty()) return;
    observe(observers_, this,
            {
                {KelvoDataFetcher::FavoritesUpdated, &CitiesControllerModel::favoritesChanged},
                {CountriesModel::EnablePingChangedNotification, &CitiesControllerModel::enablePingChanged},
                {PreservedPreferences::PreferencesRefreshed, &CitiesControllerModel::preferenceCleared},
                {VPNAccountDidChangeNotification, &CitiesControllerModel::VPNAccountDidChanged},
            });
}

void CitiesControllerModel::favoritesChanged(const foundation::Notification& notification) {
    followFavorite(self_, notification);
}

void CitiesControllerModel::enablePingChanged(const foundation::Notification&) {
    onMain(self_, [](CitiesControllerModel& m) {
        // When ping was switched off, just the display and the order change, because
        // refreshLatencies returns at its first check.
        m.applyPingSetting();
        m.refreshLatencies();
    });
}

void CitiesControllerModel::preferenceCleared(const foundation::Notification&) {
    onMain(self_, [](CitiesControllerModel& m) {
        m.applyPingSetting();
        if (m.content())
            for (const auto& row : *m.content())
                if (row) row->favorite = false;
        if (auto screen = m.delegate.lock()) screen->reloadAll();
    });
}

void CitiesControllerModel::VPNAccountDidChanged(const foundation::Notification&) {
    onMain(self_, [](CitiesControllerModel& m) {
        // Must come first: refreshLatencies returns while fetching is set, so a request left from
        // the previous account would block the new one.
        m.fetching_.set(false);
        m.applyPingSetting();
        m.refreshLatencies();
    });
}

}  // namespace korvex
