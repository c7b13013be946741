#pragma once

// The list model behind the countries screen: the countries and cities from
// the location inventory, their latencies when ping display is on, the
// favourites, the search and filters and the three sort orders. Every change a
// view can see happens on the main thread; answers from the SDK's and the
// inventory's threads are carried there first. Each delivery of the inventory
// opens a generation, and measurements of an older generation are dropped.

#include "appkit/ObservableProperty.h"
#include "engine/Kelvo.h"
#include "engine/KelvoDataFetcher.h"
#include "foundation/EventTracker.h"
#include "foundation/NotificationCenter.h"
#include "foundation/PreservedPreferences.h"
#include "locations/FilterStructure.h"
#include "locations/LocationModelParts.h"
#include "locations/LocationSearch.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace korvex {

using CountriesModelDelegate = ExtensionNoticeDelegate;

class CountriesModel final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CountriesModel)
    Q_PROPERTY(bool fetching READ fetching NOTIFY fetchingChanged)
    Q_PROPERTY(bool searching READ searching WRITE setSearching NOTIFY searchingChanged)
    Q_PROPERTY(QString searchingValue READ searchingValue WRITE setSearchingValue NOTIFY searchingValueChanged)
    Q_PROPERTY(QVariant content READ contentValue NOTIFY contentChanged)
    Q_PROPERTY(QVariant contentWithCities READ contentWithCitiesValue NOTIFY contentWithCitiesChanged)
    Q_PROPERTY(QVariant countriesContent READ countriesContentValue NOTIFY countriesContentChanged)
    Q_PROPERTY(QVariant favoritesContent READ favoritesContentValue NOTIFY favoritesContentChanged)
    Q_PROPERTY(bool enablePing READ enablePing NOTIFY pingDisplayChanged)
public:
    using Servers = std::vector<ServerPointer>;
    using SortDescriptors = std::vector<appkit::SortDescriptor>;
    enum class SortMode { Alphabetical = 0, Popularity = 1, Ping = 2 };

    static constexpr std::string_view PingedAtChangedNotification = "PingedAtChangedNotification";
    static constexpr std::string_view EnablePingChangedNotification = "EnablePingChangedNotification";
    static constexpr std::string_view RefreshPingValues = "RefreshPingValues";
    static constexpr int maxSearchLength = 50;

    CountriesModel(std::shared_ptr<Kelvo> kelvo, std::shared_ptr<KelvoDataFetcher> kelvoDataFetcher,
                   PreservedPreferences preference, EventTracker eventTracker, QObject* parent = nullptr);
    ~CountriesModel() override;

    const std::shared_ptr<KelvoDataFetcher>& kelvoDataFetcher() const { return kelvoDataFetcher_; }
    const std::shared_ptr<Kelvo>& kelvo() const { return kelvo_; }
    const PreservedPreferences& preference() const { return preference_; }
    const EventTracker& eventTracker() const { return eventTracker_; }

    const SortDescriptors nameSortDescriptor;
    const SortDescriptors rankSortDescriptor;
    const SortDescriptors pingSortDescriptor;

    std::weak_ptr<ContentUpdateDelegate> delegate;
    std::weak_ptr<CountriesModelDelegate> countriesDelegate;
    bool favoriteSeleceted = false;
    std::map<int, FilterStructure> filterValue;

    bool fetching() const { return fetching_.get(); }
    bool searching() const { return searching_.get(); }
    void setSearching(bool value) { searching_.set(value); }
    QString searchingValue() const { return searchingValue_.get(); }
    void setSearchingValue(const QString& value) { searchingValue_.set(value); }
    const std::optional<Servers>& content() const { return list_.content(); }
    const std::optional<Servers>& contentWithCities() const { return contentWithCities_.get(); }
    const std::optional<Servers>& countriesContent() const { return countriesContent_.get(); }
    const std::optional<Servers>& favoritesContent() const { return favoritesContent_.get(); }
    const SortDescriptors& sortDescriptors() const { return list_.sortDescriptors(); }
    void setSortDescriptors(SortDescriptors value) { list_.setSortDescriptors(std::move(value)); }
    bool enablePing() const { return enablePing_.get(); }

    // content in the order of sortDescriptors, as the table shows it.
    const Servers& arrangedContent();

    void load();
    void loadFavorites();
    std::size_t favoriteCount() const;
    void connect(const ServerPointer& server, bool fromSearch);
    void applySortMode(SortMode mode);
    void registerObservers();
    void trackLocationRequest(const std::string& searchText, const std::string& filters) const;

    // Typed text, cut to maxSearchLength: searching follows it, and the cleaned text is
    // the search term and the answer.
    QString takeSearchText(QString typed);
    // Each search is also the one a later delivery or measurement runs again.
    void searchCountries();
    void searchAllLocations();
    std::string filterString() const { return korvex::filterString(filterValue); }
    std::string filterNames() const { return korvex::filterNames(filterValue); }

    // The error sheet of a refused connect to server.
    static void showConnectError(const std::optional<foundation::Error>& error, const ServerPointer& server,
                                 bool fromSearch);

    // Observer entry points, callable from any thread.
    void favoritesChanged(const foundation::Notification& notification);
    void enablePingChanged(const foundation::Notification& notification);
    void preferenceCleared(const foundation::Notification& notification);
    void VPNAccountDidChanged(const foundation::Notification& notification);
    void networkStateChanged(const foundation::Notification& notification);
    void loginChanged(const foundation::Notification& notification);

    Q_SIGNAL void fetchingChanged();
    Q_SIGNAL void searchingChanged();
    Q_SIGNAL void searchingValueChanged();
    Q_SIGNAL void contentChanged();
    Q_SIGNAL void contentWithCitiesChanged();
    Q_SIGNAL void countriesContentChanged();
    Q_SIGNAL void favoritesContentChanged();
    Q_SIGNAL void sortDescriptorsChanged();
    Q_SIGNAL void pingDisplayChanged();

private:
    QVariant contentValue() const { return listValue(list_.content()); }
    QVariant contentWithCitiesValue() const { return listValue(contentWithCities_.get()); }
    QVariant countriesContentValue() const { return listValue(countriesContent_.get()); }
    QVariant favoritesContentValue() const { return listValue(favoritesContent_.get()); }
    static QVariant listValue(const std::optional<Servers>& list);

    enum class SearchScope { Countries, AllLocations };

    void setDefaultOrder();
    void search(const std::optional<Servers>& source);
    void searchAgain();
    void receiveLocations(const std::optional<Servers>& servers);
    void measureCountries(std::uint64_t generation);
    void receiveCountryLatencies(Servers countries, std::uint64_t generation);
    void receiveCityLatencies(Servers countries, Servers cities, std::uint64_t generation);
    // A measurement that answered without a list ends the request; the shown list stays.
    void endMeasurementWithoutList(std::uint64_t generation);
    void resetFilter();

    std::shared_ptr<Kelvo> kelvo_;
    std::shared_ptr<KelvoDataFetcher> kelvoDataFetcher_;
    PreservedPreferences preference_;
    EventTracker eventTracker_;

    appkit::ObservableProperty<bool> fetching_{false};
    appkit::ObservableProperty<bool> searching_{false};
    appkit::ObservableProperty<QString> searchingValue_;
    appkit::ObservableProperty<std::optional<Servers>> contentWithCities_;
    appkit::ObservableProperty<std::optional<Servers>> countriesContent_;
    appkit::ObservableProperty<std::optional<Servers>> favoritesContent_;
    appkit::ObservableProperty<bool> enablePing_{false};

    ArrangedServers list_;
    SearchScope searchScope_ = SearchScope::Countries;
    LocationSearchIndex searchIndex_;
    std::uint64_t generation_ = 0;
    QPointer<CountriesModel> self_;
    std::vector<foundation::ObserverToken> observers_;  // last: gone before anything a handler reads
};

}  // namespace korvex
