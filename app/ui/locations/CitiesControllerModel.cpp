#include "locations/CitiesControllerModel.h"

#include "engine/KelvoDataFetcher.h"
#include "foundation/AnalyticsEvent.h"
#include "foundation/DispatchQueue.h"
#include "foundation/User.h"
#include "kelvosdk/KelvoManager.h"
#include "kit/Alert.h"
#include "kit/SupportLinks.h"
#include "shell/SessionLogout.h"

#include <any>
#include <map>

namespace korvex {

namespace {

constexpr std::string_view VPNAccountDidChangeNotification = "VPNAccountDidChangeNotification";

template <typename Work>
void onMain(const QPointer<CitiesControllerModel>& model, Work work) {
    if (foundation::DispatchQueue::isMainThread()) {
        if (model) work(*model);
        return;
    }
    foundation::DispatchQueue::main().async([model, work = std::move(work)]() mutable {
        if (model) work(*model);
    });
}

appkit::SortKey sortKey(const ServerPointer& server, std::string_view key) {
    if (!server) return {};
    if (key == "name") return QString::fromStdString(server->name);
    if (key == "latency") {
        // A failed or missing measurement is no latency: it sorts last.
        if (server->latency == 0 || server->latency == Server::LatencyNotMeasured) return {};
        return server->latency;
    }
    return {};
}

}  // namespace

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
      sortDescriptors_(preference_.enablePing() ? pingSortDescriptor : nameSortDescriptor),
      enablePing_(preference_.enablePing()),
      arranged_(&sortKey),
      self_(this) {
    fetching_.onChange([this](bool) { emit fetchingChanged(); });
    content_.onChange([this](const auto& list) {
        arranged_.setContent(list.value_or(Servers{}));
        emit contentChanged();
    });
    countryName_.onChange([this](const auto&) { emit countryNameChanged(); });
    sortDescriptors_.onChange([this](const SortDescriptors& descriptors) {
        arranged_.setSortDescriptors(descriptors);
        emit sortDescriptorsChanged();
    });
    enablePing_.onChange([this](bool) { emit pingDisplayChanged(); });
    arranged_.setSortDescriptors(sortDescriptors_.get());
}

CitiesControllerModel::~CitiesControllerModel() = default;

const CitiesControllerModel::Servers& CitiesControllerModel::arrangedContent() { return arranged_.arrangedObjects(); }

void CitiesControllerModel::applyPingSetting() {
    const bool on = preference_.enablePing();
    enablePing_.set(on);
    setSortDescriptors(on ? pingSortDescriptor : nameSortDescriptor);
}

void CitiesControllerModel::refreshLatencies() {
    if (!preference_.enablePing() || fetching() || !content()) return;
    const auto& manager = kelvoDataFetcher_->kelvoManager;
    if (!manager) return;
    fetching_.set(true);
    const auto cities = *content();
    auto records = KelvoDataFetcher::makeKelvoCities(cities);
    auto recommended = kelvoDataFetcher_->appPreference.recommendedServer();
    if (const auto& mixpanel = kelvoDataFetcher_->eventTracker.mixpanel())
        mixpanel->timeEvent(EventTracker::eventName(AnalyticsEvent::PingTime));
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
    content_.set(std::move(cities));
    fetching_.set(false);
    // The rows' records changed in place; the list is drawn again.
    if (auto screen = delegate.lock()) screen->reloadAll();
}

void CitiesControllerModel::connect(const ServerPointer& server, bool searching) {
    if (!server) return;
    if (preference_.needsSystemExtensionInstall()) {
        if (auto screen = citiesDelegate.lock()) screen->showExtensionNotice();
        return;
    }
    if (!kelvo_) return;
    kelvo_->connectToServer(server, ConnectVia::City, SelectedInterfaceScreen::Location, ConnectionInitiatedBy::User,
                            searching ? SelectedInterface::Search : SelectedInterface::List, false, true,
                            [server, searching](std::optional<foundation::Error> error) {
                                foundation::DispatchQueue::main().async([server, searching, error = std::move(error)] {
                                    showConnectError(error, server, searching);
                                });
                            });
}

void CitiesControllerModel::showConnectError(const std::optional<foundation::Error>& error,
                                             const ServerPointer& server, bool searching) {
    if (!error) return;
    Alert::ConnectRequest request;
    request.server = server;
    request.connectVia = ConnectVia::City;
    request.selectedInterfaceScreen = SelectedInterfaceScreen::Location;
    request.connectionInitiatedBy = ConnectionInitiatedBy::User;
    request.selectedInterface = searching ? SelectedInterface::Search : SelectedInterface::List;
    request.refuseIfActive = true;
    Alert::handleConnectError(
        *error, request, &SupportLinks::liveChat,
        [] {
            SessionLogout::logout(kelvosdk::KelvoManager::sharedInstance(), User::makeStandard(),
                                  EventTracker::makeDefault());
        },
        AppScreen::Cities);
}

void CitiesControllerModel::registerObservers() {
    if (!observers_.empty()) return;
    auto& center = foundation::NotificationCenter::defaultCenter();
    using Handler = void (CitiesControllerModel::*)(const foundation::Notification&);
    const std::pair<std::string_view, Handler> table[] = {
        {KelvoDataFetcher::FavoritesUpdated, &CitiesControllerModel::favoritesChanged},
        {CountriesModel::EnablePingChangedNotification, &CitiesControllerModel::enablePingChanged},
        {PreservedPreferences::PreferencesRefreshed, &CitiesControllerModel::preferenceCleared},
        {VPNAccountDidChangeNotification, &CitiesControllerModel::VPNAccountDidChanged},
    };
    for (const auto& [name, handler] : table)
        observers_.push_back(center.addObserver(std::string(name), [this, handler = handler](const auto& n) {
            (this->*handler)(n);
        }));
}

void CitiesControllerModel::favoritesChanged(const foundation::Notification& notification) {
    const auto change = KelvoDataFetcher::favoriteChange(notification);
    if (!change) return;
    onMain(self_, [added = change->added, id = change->id](CitiesControllerModel& m) {
        if (!m.content()) return;
        for (const auto& row : *m.content()) {
            if (!row || row->id != id) continue;
            row->favorite = added;
            if (auto screen = m.delegate.lock()) screen->reloadRow(id);
            return;
        }
    });
}

void CitiesControllerModel::enablePingChanged(const foundation::Notification&) {
    onMain(self_, [](CitiesControllerModel& m) {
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
        m.fetching_.set(false);
        m.applyPingSetting();
        m.refreshLatencies();
    });
}

}  // namespace korvex
