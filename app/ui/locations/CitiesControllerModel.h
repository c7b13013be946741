/*
 * Declares a QObject whose state sits in observable properties and an ArrangedServers list, with a
 * Qt signal for each value a view may follow. The owner sets the delegates, calls
 * registerObservers, supplies content and then calls applyPingSetting and refreshLatencies as the
 * screen appears. The notification handlers are public members because they are registered by
 * pointer.
 */
#pragma once

// The list model behind the cities screen: one country's cities, their latencies
// while ping display is on, the name and latency orders and the connect. Every change
// a view can see happens on the main thread.

#include "appkit/ObservableProperty.h"
#include "engine/Kelvo.h"
#include "engine/KelvoDataFetcher.h"
#include "foundation/EventTracker.h"
#include "foundation/NotificationCenter.h"
#include "foundation/PreservedPreferences.h"
#include "locations/CountriesModel.h"
#include "locations/LocationModelParts.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace korvex {

using CitiesModelDelegate = ExtensionNoticeDelegate;

class CitiesControllerModel final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CitiesControllerModel)
public:
    using Servers = std::vector<ServerPointer>;
    using SortDescriptors = std::vector<appkit::SortDescriptor>;

    CitiesControllerModel(std::shared_ptr<Kelvo> kelvo, std::shared_ptr<KelvoDataFetcher> kelvoDataFetcher,
                          PreservedPreferences preference, EventTracker eventTracker, QObject* parent = nullptr);
    ~CitiesControllerModel() override;

    // Declared ahead of list_, which starts out with one of these two orders.
    const SortDescriptors nameSortDescriptor;
    const SortDescriptors pingSortDescriptor;

    // Both are weak, so the model never keeps a screen alive. Lock before use; an expired delegate
    // just means that no redraw is asked for.
    std::weak_ptr<ContentUpdateDelegate> delegate;
    std::weak_ptr<CitiesModelDelegate> citiesDelegate;

    const std::shared_ptr<KelvoDataFetcher>& kelvoDataFetcher() const { return kelvoDataFetcher_; }
    const std::shared_ptr<Kelvo>& kelvo() const { return kelvo_; }
    const EventTracker& eventTracker() const { return eventTracker_; }

    bool fetching() const { return fetching_.get(); }
    const std::optional<Servers>& content() const { return list_.content(); }
    // nullopt means that no list has been given, and refreshLatencies then does nothing. That is
    // not the same as an empty list.
    void setContent(std::optional<Servers> value) { list_.setContent(std::move(value)); }
    const std::optional<QString>& countryName() const { return countryName_.get(); }
    void setCountryName(std::optional<QString> value) { countryName_.set(std::move(value)); }
    const SortDescriptors& sortDescriptors() const { return list_.sortDescriptors(); }
    void setSortDescriptors(SortDescriptors value) { list_.setSortDescriptors(std::move(value)); }
    // The value last applied, which can lag behind the stored setting until applyPingSetting runs.
    bool enablePing() const { return enablePing_.get(); }
    // The stored ping setting and the order that goes with it.
    void applyPingSetting();

    // content in the order of sortDescriptors.
    const Servers& arrangedContent();

    // Does nothing when ping is off, a request is running, content is unset or there is no
    // manager.
    void refreshLatencies();
    void connect(const ServerPointer& server, bool searching);
    // Static, so an error can be shown without a model at hand. It builds the same request from
    // the row as connect does.
    static void showConnectError(const std::optional<foundation::Error>& error, const ServerPointer& server,
                                 bool searching);

    void registerObservers();
    void favoritesChanged(const foundation::Notification& notification);
    void enablePingChanged(const foundation::Notification& notification);
    void preferenceCleared(const foundation::Notification& notification);
    void VPNAccountDidChanged(const foundation::Notification& notification);

    Q_SIGNAL void fetchingChanged();
    Q_SIGNAL void contentChanged();
    Q_SIGNAL void countryNameChanged();
    Q_SIGNAL void sortDescriptorsChanged();
    Q_SIGNAL void pingDisplayChanged();

private:
    // Last step of refreshLatencies: stores the cities, ends the fetching state and has the screen
    // redrawn.
    void receiveLatencies(Servers cities);

    std::shared_ptr<Kelvo> kelvo_;
    std::shared_ptr<KelvoDataFetcher> kelvoDataFetcher_;
    PreservedPreferences preference_;
    EventTracker eventTracker_;

    appkit::ObservableProperty<bool> fetching_{false};
    appkit::ObservableProperty<std::optional<QString>> countryName_;
    // The constructor replaces this false with the stored setting.
    appkit::ObservableProperty<bool> enablePing_{false};
    ArrangedServers list_;
    // Handed to callbacks in place of this, since a QPointer turns null once the object is
    // destroyed.
    QPointer<CitiesControllerModel> self_;
    std::vector<foundation::ObserverToken> observers_;  // last: gone before anything a handler reads
};

}  // namespace korvex
