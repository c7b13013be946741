/*
 * Turns the stored favourites into panel rows and keeps them and the ping flag current.
 * Notification handlers read the stores on the posting thread, then queue the result to the main
 * queue, where content_ and enablePing_ are replaced and the signals emitted. Because refresh and
 * enablePingChanged use the same queue, their results apply in the order they were queued. A
 * chosen row travels the other way, through connect to the shared connect helper.
 */
#include "locations/LeftPanelViewModel.h"

#include "appkit/Image.h"
#include "appkit/Strings.h"
#include "foundation/DispatchQueue.h"
#include "locations/CountriesModel.h"

namespace korvex {

namespace {
// Each of these notifications leads to contentUpdated and so to a full re-read of the favourites,
// whatever the notification carries.
constexpr std::string_view names[] = {
    "RecentsUpdated", "FavoritesUpdated", "VPNAccountDidChangeNotification", "KelvoRecommendedServerUpdated",
    "DedicatedIpUpdated",
};
}  // namespace

// In the initialiser the outer imageName is the member and the inner one the parameter, so the
// stored pixmap is looked up from the name passed in.
LeftPanelViewModel::Header::Header(const QString& name, const QString& imageName)
    : name(name), imageName(appkit::Image::named(imageName)) {}

LeftPanelViewModel::LeftPanelViewModel(std::shared_ptr<KelvoDataFetcher> kelvoDataFetcher,
                                       std::shared_ptr<Kelvo> kelvo, PreservedPreferences preservedPreference,
                                       AppPreferences appPreference, User user, QObject* parent)
    : QObject(parent),
      favoriteSection(std::make_shared<Header>(appkit::Strings::localized("left.panel.favorite.section.title"),
                                               QStringLiteral("LocationsLeftPanelFavoritesHeading"))),
      emptyFavorites(std::make_shared<EmptyRow>(EmptyRow{appkit::Strings::localized("empty.favorites")})),
      kelvoDataFetcher_(std::move(kelvoDataFetcher)),
      kelvo_(std::move(kelvo)),
      preservedPreference_(std::move(preservedPreference)),
      appPreference_(std::move(appPreference)),
      user_(std::move(user)),
      enablePing_(preservedPreference_.enablePing()),
      self_(this) {
    // Runs in the body, when every member is built, since a handler may be called from another
    // thread as soon as it is registered.
    registerObservers();
}

LeftPanelViewModel::~LeftPanelViewModel() = default;

void LeftPanelViewModel::registerObservers() {
    auto& center = foundation::NotificationCenter::defaultCenter();
    for (const auto name : names)
        observers_.push_back(center.addObserver(std::string(name), [this](const auto& n) { contentUpdated(n); }));
    observers_.push_back(center.addObserver(std::string(CountriesModel::EnablePingChangedNotification),
                                            [this](const auto& n) { enablePingChanged(n); }));
    observers_.push_back(center.addObserver(std::string(PreservedPreferences::PreferencesRefreshed),
                                            [this](const auto& n) { preferenceChanged(n); }));
}

void LeftPanelViewModel::refresh() {
    std::vector<Row> rows{favoriteSection};
    for (const auto& favorite : preservedPreference_.favorites())
        if (favorite) rows.emplace_back(ListItem(favorite, RowType::Favorite));
    // A size of 1 means only the header is there. Null favourites are skipped above, so a list
    // holding nothing but nulls also gets the placeholder: header plus placeholder, two rows.
    if (rows.size() == 1) rows.emplace_back(emptyFavorites);
    const bool ping = preservedPreference_.enablePing();
    // Always through the queue, even from the main thread, so replacements keep their order.
    foundation::DispatchQueue::main().async([model = self_, rows = std::move(rows), ping]() mutable {
        if (!model) return;
        model->content_ = std::move(rows);
        emit model->contentChanged();
        // Comes after contentChanged, so listeners first see the new rows with the old flag; if
        // the flag differs, enablePingValueChanged makes them update once more.
        model->setEnablePing(ping);
    });
}

void LeftPanelViewModel::setEnablePing(bool value) {
    if (value == enablePing_) return;
    enablePing_ = value;
    emit enablePingValueChanged();
}

void LeftPanelViewModel::contentUpdated(const foundation::Notification&) { refresh(); }

void LeftPanelViewModel::enablePingChanged(const foundation::Notification&) {
    // Read here and captured, so the queued block applies the value as it was at the notification.
    // self_ is checked on the main queue because the model may be gone by then.
    const bool ping = preservedPreference_.enablePing();
    foundation::DispatchQueue::main().async([model = self_, ping] {
        if (model) model->setEnablePing(ping);
    });
}

void LeftPanelViewModel::preferenceChanged(const foundation::Notification&) { refresh(); }

SelectedInterface LeftPanelViewModel::selectedInterface(RowType type) {
    switch (type) {
        case RowType::Favorite: return SelectedInterface::Favorite;
        case RowType::FastestServer: return SelectedInterface::Recommended;
        case RowType::DedicatedIp: return SelectedInterface::DedicatedIp;
        case RowType::Recent:
        case RowType::Country:
        case RowType::City:
        case RowType::NotSet: return SelectedInterface::Recent;
    }
    // Reached only by a value outside the enumerators. The switch has no default, so compilers can
    // warn when a new row type is not handled.
    return SelectedInterface::Recent;
}

void LeftPanelViewModel::connect(const ListItem& item) {
    // Has to come before the call below, whose arguments already read item.server->type; the null
    // check inside connectFromRow would be too late.
    if (!item.server) return;
    connectFromRow(kelvo_, preservedPreference_.needsSystemExtensionInstall(), delegate,
                   rowConnectRequest(item.server, connectViaFor(item.server->type), selectedInterface(item.rowType)),
                   AppScreen::Locations);
}

}  // namespace korvex
