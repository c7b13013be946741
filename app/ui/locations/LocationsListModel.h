#pragma once

// The rows of a location list for Qt's model/view: each row a ListItem with
// whether its country has cities. The delegate paints every row through one
// reused RowView, so a list of thousands costs only the rows on screen.

#include "appkit/ListView.h"
#include "locations/ListItem.h"
#include "locations/RowView.h"

#include <QAbstractListModel>

#include <string>
#include <vector>

namespace korvex {

class LocationsListModel final : public QAbstractListModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LocationsListModel)
public:
    struct Row {
        ListItem item;
        bool hasCities = false;
    };

    explicit LocationsListModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

    // The countries list's rows: Country for a country, City for anything else.
    static std::vector<Row> countryRows(const std::vector<ServerPointer>& servers);
    // Every row of the given kind.
    static std::vector<Row> rowsOfType(const std::vector<ServerPointer>& servers, RowType type);

    void setRows(std::vector<Row> rows);
    const std::vector<Row>& rows() const { return rows_; }
    const Row* rowAt(const QModelIndex& index) const;

    // The favourites tab: no row shows its arrow.
    bool inFavorites() const { return inFavorites_; }
    void setInFavorites(bool inFavorites);

    void reloadRow(const std::string& id);
    void reloadAll();

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<Row> rows_;
    bool inFavorites_ = false;
};

class LocationRowDelegate final : public appkit::RowDelegate {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LocationRowDelegate)
public:
    // hasDetailArrow: the rows of this list carry the arrow to a country's cities.
    LocationRowDelegate(const LocationsListModel& model, bool hasDetailArrow, QObject* parent = nullptr);

    void setShowPing(bool showPing) { showPing_ = showPing; }
    bool showPing() const { return showPing_; }

    // The reused row, configured for the row at index.
    const RowView& rowView(const QModelIndex& index) const;

    void paintRow(QPainter& painter, const QRect& rect, const QModelIndex& index, const RowState& state) const override;
    int partAt(const QRect& rect, const QModelIndex& index, const QPoint& point) const override;
    int rowHeight() const override { return RowView::Height; }

    // Wired to the view's part clicks: the star toggles the favourite; the row and the
    // arrow are reported for the screen to act on.
    void partClicked(const QModelIndex& index, int part);
    Q_SIGNAL void rowClicked(const ServerPointer& server);
    Q_SIGNAL void detailArrowClicked(const ServerPointer& server);

private:
    const LocationsListModel& model_;
    mutable RowView row_;
    bool showPing_ = false;
};

}  // namespace korvex
