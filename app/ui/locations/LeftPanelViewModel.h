#pragma once

// The left panel's rows: the favourites header, then the stored favourites in stored
// order (or a placeholder when there is none), kept current from the stores'
// notifications, and the connect of a chosen row.

#include "engine/Kelvo.h"
#include "engine/KelvoDataFetcher.h"
#include "foundation/AppPreferences.h"
#include "foundation/NotificationCenter.h"
#include "foundation/PreservedPreferences.h"
#include "foundation/User.h"
#include "locations/ListItem.h"
#include "locations/LocationModelParts.h"

#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QString>

#include <memory>
#include <variant>
#include <vector>

namespace korvex {

using LeftPanelModelDelegate = ExtensionNoticeDelegate;

class LeftPanelViewModel final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LeftPanelViewModel)
public:
    struct Header {
        Header(const QString& name, const QString& imageName);
        QString name;
        QPixmap imageName;  // the image itself, looked up by name
    };
    struct EmptyRow {
        QString message;
    };
    using Row = std::variant<std::shared_ptr<Header>, std::shared_ptr<EmptyRow>, ListItem>;

    LeftPanelViewModel(std::shared_ptr<KelvoDataFetcher> kelvoDataFetcher, std::shared_ptr<Kelvo> kelvo,
                       PreservedPreferences preservedPreference, AppPreferences appPreference, User user,
                       QObject* parent = nullptr);
    ~LeftPanelViewModel() override;

    const std::shared_ptr<Header> favoriteSection;
    const std::shared_ptr<EmptyRow> emptyFavorites;
    std::weak_ptr<LeftPanelModelDelegate> delegate;

    // Changed on the main queue only.
    const std::vector<Row>& content() const { return content_; }
    bool enablePing() const { return enablePing_; }

    // Reads the stores on the calling thread; the rows change on the main queue, in order.
    void refresh();
    void connect(const ListItem& item);

    static SelectedInterface selectedInterface(RowType type);

    void contentUpdated(const foundation::Notification& notification);
    void enablePingChanged(const foundation::Notification& notification);
    void preferenceChanged(const foundation::Notification& notification);

    Q_SIGNAL void contentChanged();
    Q_SIGNAL void enablePingValueChanged();

private:
    void registerObservers();
    void setEnablePing(bool value);

    std::shared_ptr<KelvoDataFetcher> kelvoDataFetcher_;
    std::shared_ptr<Kelvo> kelvo_;
    PreservedPreferences preservedPreference_;
    AppPreferences appPreference_;
    User user_;
    std::vector<Row> content_;
    bool enablePing_ = false;
    QPointer<LeftPanelViewModel> self_;
    std::vector<foundation::ObserverToken> observers_;  // last: gone before anything a handler reads
};

}  // namespace korvex
