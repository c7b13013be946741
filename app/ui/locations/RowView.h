#pragma once

// One location row of the location lists. configure is the one place that
// decides what a row shows; the list's delegate configures one reused RowView
// for each row it paints or hit-tests, as a table reuses its cells.

#include "foundation/Server.h"
#include "locations/ListItem.h"
#include "locations/RowType.h"

#include <QColor>
#include <QRect>

class QPainter;

namespace korvex {

class RowView final {
public:
    using RowType = korvex::RowType;

    // What a point of the row hits.
    enum class Part { None = -1, Row = 0, Favorite = 1, DetailArrow = 2 };

    static constexpr int Height = 48;

    // rowType NotSet, every outlet connected but the arrow's, nothing shown yet.
    RowView() = default;

    ServerPointer server;
    RowType rowType = RowType::NotSet;
    QColor backgroundColor = Qt::transparent;
    QColor backgroundHoveredColor = Qt::transparent;
    // A setting of the row's scene that its behaviour does not consult.
    bool hideArrowButton = false;
    // Whether the row's scene has the detail arrow at all.
    bool hasDetailArrowButton = false;

    // What configure decided.
    bool p2pTagHidden() const { return p2pTagHidden_; }
    bool detailArrowHidden() const { return detailArrowHidden_; }
    bool favoriteHidden() const { return favoriteHidden_; }
    // A star that lights up under the pointer: only for a location not yet a favourite.
    bool favoriteHoverable() const { return favoriteHoverable_; }

    void configure(const ListItem& item, bool inFavorites, bool hasCities);

    // The star's action: marks or unmarks the favourite through a location
    // inventory made for it. Does nothing until the SDK is set up, which the
    // inventory needs.
    void favoriteClicked();

    static QRect favoriteRect(const QRect& row);
    static QRect detailArrowRect(const QRect& row);
    Part partAt(const QRect& row, const QPoint& point) const;

    // showPing: the latency label is shown; hoveredPart: the part under the pointer.
    void paint(QPainter& painter, const QRect& row, bool hovered, Part hoveredPart, bool showPing) const;

private:
    void paintContent(QPainter& painter, const QRect& row, bool hovered, Part hoveredPart, bool showPing) const;

    bool p2pTagHidden_ = true;
    bool detailArrowHidden_ = true;
    bool favoriteHidden_ = false;
    bool favoriteHoverable_ = true;
};

}  // namespace korvex
