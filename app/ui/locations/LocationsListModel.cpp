/*
 * Holds the rows of a location list and connects them to painting and clicks. The model stores
 * each row with its server and row kind; the delegate looks the row up by index, configures its
 * one RowView from it, and lets that view paint or hit-test. The part number found by partAt has
 * the meaning partClicked expects, so a click ends either in the star's action or in a signal
 * carrying the server.
 */
#include "locations/LocationsListModel.h"

namespace korvex {

// Null records are skipped, so a row's number can differ from its position in the given list: with
// a null at position 1, the server at position 2 lands in row 1.
std::vector<LocationsListModel::Row> LocationsListModel::countryRows(const std::vector<ServerPointer>& servers) {
    std::vector<Row> rows;
    rows.reserve(servers.size());
    for (const auto& server : servers) {
        if (!server) continue;
        const bool country = server->type == ServerType::Country;
        // Cities are noted only for a country with a non-empty list of servers; this flag later
        // decides whether the arrow may show.
        rows.push_back({ListItem(server, country ? RowType::Country : RowType::City),
                        country && server->servers && !server->servers->empty()});
    }
    return rows;
}

std::vector<LocationsListModel::Row> LocationsListModel::rowsOfType(const std::vector<ServerPointer>& servers,
                                                                    RowType type) {
    std::vector<Row> rows;
    rows.reserve(servers.size());
    for (const auto& server : servers)
        if (server) rows.push_back({ListItem(server, type), false});
    return rows;
}

// The reset tells attached views to drop their indexes and read everything again. Pointers
// obtained from rowAt do not survive it.
void LocationsListModel::setRows(std::vector<Row> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

// Gives null for an index outside the rows, which callers take as "no row". The pointer refers
// into rows_, so use it before the rows are replaced.
const LocationsListModel::Row* LocationsListModel::rowAt(const QModelIndex& index) const {
    if (!index.isValid() || index.row() < 0 || static_cast<std::size_t>(index.row()) >= rows_.size()) return nullptr;
    return &rows_[static_cast<std::size_t>(index.row())];
}

// The rows themselves stay the same; the flag only changes how the delegate configures them, so a
// repaint is enough.
void LocationsListModel::setInFavorites(bool inFavorites) {
    if (inFavorites == inFavorites_) return;
    inFavorites_ = inFavorites;
    reloadAll();
}

void LocationsListModel::reloadRow(const std::string& id) {
    // The loop goes on after a match, because the same server may stand in more than one row.
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].item.server && rows_[i].item.server->id == id) {
            const auto at = index(static_cast<int>(i));
            emit dataChanged(at, at);
        }
    }
}

void LocationsListModel::reloadAll() {
    // Without rows the last index would be row -1, which is not a valid end for the changed range.
    if (rows_.empty()) return;
    emit dataChanged(index(0), index(static_cast<int>(rows_.size()) - 1));
}

int LocationsListModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: a valid parent is itself a row and has no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant LocationsListModel::data(const QModelIndex& index, int role) const {
    const auto* row = rowAt(index);
    if (!row || !row->item.server) return {};
    // The name is given as plain text for display and accessibility; the visible row is drawn from
    // the whole Row instead.
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return QString::fromStdString(row->item.server->name);
    return {};
}

LocationRowDelegate::LocationRowDelegate(const LocationsListModel& model, bool hasDetailArrow, QObject* parent)
    : appkit::RowDelegate(parent), model_(model) {
    // Set before any configure call, because configure updates the arrow's visibility only when
    // the row has an arrow.
    row_.hasDetailArrowButton = hasDetailArrow;
}

// Each call reconfigures the shared row_, so the returned reference describes this index only
// until the next call.
const RowView& LocationRowDelegate::rowView(const QModelIndex& index) const {
    if (const auto* row = model_.rowAt(index)) {
        row_.configure(row->item, model_.inFavorites(), row->hasCities);
    } else {
        // An index without a row clears the server, so nothing of the previously configured row is
        // painted or clicked.
        row_.configure(ListItem(nullptr, RowType::NotSet), model_.inFavorites(), false);
    }
    return row_;
}

void LocationRowDelegate::paintRow(QPainter& painter, const QRect& rect, const QModelIndex& index,
                                   const RowState& state) const {
    rowView(index).paint(painter, rect, state.hovered, static_cast<RowView::Part>(state.hoveredPart), showPing_);
}

int LocationRowDelegate::partAt(const QRect& rect, const QModelIndex& index, const QPoint& point) const {
    return static_cast<int>(rowView(index).partAt(rect, point));
}

void LocationRowDelegate::partClicked(const QModelIndex& index, int part) {
    const auto* row = model_.rowAt(index);
    if (!row) return;
    switch (static_cast<RowView::Part>(part)) {
        case RowView::Part::Favorite: {
            // A copy: the star's action may post notifications that reload the list.
            RowView clicked = rowView(index);
            clicked.favoriteClicked();
            return;
        }
        case RowView::Part::DetailArrow:
            emit detailArrowClicked(row->item.server);
            return;
        case RowView::Part::Row:
            emit rowClicked(row->item.server);
            return;
        case RowView::Part::None:
            return;
    }
}

}  // namespace korvex
