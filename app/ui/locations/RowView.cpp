/*
 * Decides, lays out, paints and hit-tests a single location row. configure copies the server and
 * row kind and sets which parts are hidden; painting and hit-testing then read those flags and
 * take the star and arrow positions from the same two rectangle functions, so what is drawn and
 * what is clickable coincide. The layout works inward from both edges, and the name gets the width
 * left between them. The star's action goes to the inventory and does not repaint the row.
 */
#include "locations/RowView.h"

#include "appkit/Image.h"
#include "engine/KelvoDataFetcher.h"
#include "kelvosdk/KelvoManager.h"
#include "kit/PingLabelValueTransformer.h"
#include "kit/ServerNameValueTransformer.h"

#include <QFontMetrics>

#include <algorithm>
#include <QPainter>
#include <QPainterPath>

namespace korvex {

namespace {

constexpr int Margin = 16;
constexpr int StarSize = 20;
constexpr int ArrowWidth = 16;
constexpr int FlagWidth = 24;
constexpr int FlagHeight = 18;

}  // namespace

void RowView::configure(const ListItem& item, bool inFavorites, bool hasCities) {
    server = item.server;
    rowType = item.rowType;
    p2pTagHidden_ = !(server && server->p2p);
    // The arrow needs a country with cities and a list other than the favourites. In a row without
    // an arrow button the flag keeps its old value, which is why readers test hasDetailArrowButton
    // as well.
    if (hasDetailArrowButton) detailArrowHidden_ = !(!inFavorites && hasCities);
    if (server && server->type == ServerType::DedicatedIp) {
        // The early return leaves favoriteHoverable_ as the previous row set it; that has no
        // effect, since a hidden star is neither drawn nor hit.
        favoriteHidden_ = true;
        return;
    }
    favoriteHidden_ = false;
    favoriteHoverable_ = !(server && server->favorite);
}

void RowView::favoriteClicked() {
    if (!server || server->type == ServerType::DedicatedIp) return;
    const auto manager = kelvosdk::KelvoManager::sharedInstance();
    if (!manager || !manager->isInitialized()) return;
    auto inventory = KelvoDataFetcher::makeDefault();
    // Removal comes before the switch, so a favourite can be unmarked from any kind of row; the
    // row kind matters only for adding, where it tells the inventory which list the choice came
    // from.
    if (server->favorite) {
        inventory->removeFavorite(server);
        return;
    }
    switch (rowType) {
        case RowType::Country:
        case RowType::City:
        case RowType::FastestServer:
            inventory->addFavorite(server, KelvoDataFetcher::FavoriteVia::Location);
            return;
        case RowType::Recent:
            inventory->addFavorite(server, KelvoDataFetcher::FavoriteVia::Recent);
            return;
        case RowType::Favorite:
        case RowType::NotSet:
        case RowType::DedicatedIp:
            return;
    }
}

QRect RowView::detailArrowRect(const QRect& row) {
    // QRect::right() is the last pixel inside the rectangle, hence the + 1. For a row 300 wide
    // starting at 0, right() is 299 and the arrow starts at 299 - 16 - 16 + 1 = 268, leaving 16
    // pixels after it.
    return {row.right() - Margin - ArrowWidth + 1, row.top() + (row.height() - StarSize) / 2, ArrowWidth, StarSize};
}

// Placed from the arrow's position even when no arrow shows, so the stars line up down the list.
// In the 300-pixel row it starts at 268 - 8 - 20 = 240.
QRect RowView::favoriteRect(const QRect& row) {
    const auto arrow = detailArrowRect(row);
    return {arrow.left() - 8 - StarSize, row.top() + (row.height() - StarSize) / 2, StarSize, StarSize};
}

RowView::Part RowView::partAt(const QRect& row, const QPoint& point) const {
    if (!row.contains(point)) return Part::None;
    // A hidden star or arrow takes no clicks; its area counts as the row itself.
    if (!favoriteHidden_ && favoriteRect(row).contains(point)) return Part::Favorite;
    if (hasDetailArrowButton && !detailArrowHidden_ && detailArrowRect(row).contains(point)) return Part::DetailArrow;
    return Part::Row;
}

void RowView::paint(QPainter& painter, const QRect& row, bool hovered, Part hoveredPart, bool showPing) const {
    // Fonts and pens set for one row never reach the next.
    painter.save();
    paintContent(painter, row, hovered, hoveredPart, showPing);
    painter.restore();
}

void RowView::paintContent(QPainter& painter, const QRect& row, bool hovered, Part hoveredPart, bool showPing) const {
    painter.setRenderHint(QPainter::Antialiasing);
    const auto background = hovered ? backgroundHoveredColor : backgroundColor;
    if (background.alpha() > 0) painter.fillRect(row, background);
    if (!server) return;
    const QVariant value = QVariant::fromValue(server);

    int x = row.left() + Margin;
    const auto flag = appkit::Image::named(QString::fromStdString(server->code).toLower());
    if (!flag.isNull()) {
        painter.drawPixmap(QRect(x, row.top() + (row.height() - FlagHeight) / 2, FlagWidth, FlagHeight), flag);
    }
    // The flag's space is used up even when no image is found, so all names start at the same x.
    x += FlagWidth + 12;

    // From here right is the limit for the text. In the 300-pixel row it is 260 without a star and
    // 232 with one.
    int right = detailArrowRect(row).left() - 8;
    if (!favoriteHidden_) right = favoriteRect(row).left() - 8;
    if (showPing) {
        const auto ping = PingLabelValueTransformer().transformedValue(value).toString();
        QFont font = painter.font();
        font.setPixelSize(12);
        painter.setFont(font);
        const int width = QFontMetrics(font).horizontalAdvance(ping);
        painter.setPen(QColor(0x8a, 0x8f, 0xa8));
        painter.drawText(QRect(right - width, row.top(), width, row.height()), Qt::AlignVCenter | Qt::AlignRight, ping);
        // The ping text takes its measured width plus a gap of 10 away from the name: a text 30
        // wide moves the limit from 232 to 192.
        right -= width + 10;
    }

    QFont font = painter.font();
    font.setPixelSize(14);
    painter.setFont(font);
    const QFontMetrics metrics(font);
    const auto name = ServerNameValueTransformer().transformedValue(value).toString();
    // The 36 pixels are the gap of 8 and the tag's width of 28 used below. Reserving them before
    // the name is shortened keeps the tag from reaching past right, as long as the space is at
    // least that wide.
    const int tagWidth = p2pTagHidden_ ? 0 : 36;
    const auto shown = metrics.elidedText(name, Qt::ElideRight, std::max(0, right - x - tagWidth));
    painter.setPen(QColor(0x1d, 0x22, 0x3f));
    painter.drawText(QRect(x, row.top(), right - x, row.height()), Qt::AlignVCenter | Qt::AlignLeft, shown);

    if (!p2pTagHidden_) {
        const QRect tag(x + metrics.horizontalAdvance(shown) + 8, row.top() + (row.height() - 16) / 2, 28, 16);
        QPainterPath path;
        path.addRoundedRect(tag, 4, 4);
        painter.fillPath(path, QColor(0x35, 0x3b, 0x69));
        QFont small = font;
        small.setPixelSize(9);
        small.setBold(true);
        painter.setFont(small);
        painter.setPen(Qt::white);
        painter.drawText(tag, Qt::AlignCenter, QStringLiteral("P2P"));
    }

    if (!favoriteHidden_) {
        QString image = server->favorite ? QStringLiteral("LocationsFavoriteFilled")
                                         : QStringLiteral("LocationsFavoriteUnfilled");
        // The hovered image replaces the one chosen above, but only for a location that is not a
        // favourite; a filled star stays as it is.
        if (favoriteHoverable_ && hoveredPart == Part::Favorite) image = QStringLiteral("LocationsFavoriteUnfilledHovered");
        const auto star = appkit::Image::named(image);
        if (!star.isNull()) painter.drawPixmap(favoriteRect(row), star);
    }

    if (hasDetailArrowButton && !detailArrowHidden_) {
        const auto arrow = detailArrowRect(row);
        QPen pen(QColor(0x8a, 0x8f, 0xa8), 2);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        const int cx = arrow.center().x();
        const int cy = arrow.center().y();
        // Two strokes meeting at the right form the arrow head, 6 pixels wide and 12 high around
        // the centre.
        painter.drawLine(cx - 3, cy - 6, cx + 3, cy);
        painter.drawLine(cx + 3, cy, cx - 3, cy + 6);
    }
}

}  // namespace korvex
