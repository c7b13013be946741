/*
 * Follows the pointer over painted rows and turns it into hover state and clicks. A mouse move
 * goes through hover(), which asks the delegate for the part under the point, hands the result
 * back to the delegate and repaints the rows concerned. The delegate then puts that state into the
 * RowState it gives to paintRow. A left release runs the same part lookup and emits partClicked.
 */
#include "appkit/ListView.h"

#include <QMouseEvent>
#include <QPainter>

namespace appkit {

void RowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    RowState state;
    state.hovered = hoveredIndex_.isValid() && hoveredIndex_ == index;
    state.hoveredPart = state.hovered ? hoveredPart_ : NoPart;
    state.selected = option.state.testFlag(QStyle::State_Selected);
    painter->save();
    paintRow(*painter, option.rect, index, state);
    painter->restore();
}

QSize RowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return {option.rect.width(), rowHeight()};
}

ListView::ListView(QWidget* parent) : QListView(parent) {
    // Every row has the delegate's height: layout never asks each row.
    setUniformItemSizes(true);
    // Without tracking, moves arrive only while a button is held, and hovering would go unnoticed.
    setMouseTracking(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
}

void ListView::setRowDelegate(RowDelegate* delegate) {
    // Kept under its own type too, since partAt and hover need calls that a plain item delegate
    // lacks.
    delegate_ = delegate;
    setItemDelegate(delegate);
}

int ListView::partAt(const QPoint& point, QModelIndex* index) const {
    const auto at = indexAt(point);
    // The caller gets the row even when the result is NoPart.
    if (index) *index = at;
    if (!at.isValid() || !delegate_) return RowDelegate::NoPart;
    return delegate_->partAt(visualRect(at), at, point);
}

void ListView::hover(const QPoint& point) {
    QModelIndex index;
    const int part = partAt(point, &index);
    // Moves within one part cost no repaint; crossing to another part of the same row does.
    if (QPersistentModelIndex(index) == hoveredIndex_ && part == hoveredPart_) return;
    // A persistent copy follows its row if the model shifts, and turns invalid if the row is
    // removed.
    const QPersistentModelIndex old = hoveredIndex_;
    hoveredIndex_ = index;
    hoveredPart_ = part;
    if (delegate_) delegate_->setHovered(hoveredIndex_, hoveredPart_);
    if (old.isValid()) viewport()->update(visualRect(old));
    if (index.isValid()) viewport()->update(visualRect(index));
}

void ListView::mouseMoveEvent(QMouseEvent* event) {
    hover(event->position().toPoint());
    QListView::mouseMoveEvent(event);
}

void ListView::leaveEvent(QEvent* event) {
    // A point outside the viewport stands for a pointer that has gone.
    hover(QPoint(-1, -1));
    QListView::leaveEvent(event);
}

void ListView::mouseReleaseEvent(QMouseEvent* event) {
    QListView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton) return;
    QModelIndex index;
    const int part = partAt(event->position().toPoint(), &index);
    // RowPart is reported as well, so clicks beside a row's buttons also arrive here.
    if (part != RowDelegate::NoPart) emit partClicked(index, part);
}

}  // namespace appkit
