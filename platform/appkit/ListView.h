#pragma once

// A list whose rows are painted by one delegate instead of holding a widget
// each, so a long list costs what its visible rows cost. The delegate also
// says which part of a row lies under a point (a button drawn in the row); the
// view tracks the pointer over those parts and reports clicks on them.

#include <QListView>
#include <QModelIndex>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

namespace appkit {

class RowDelegate : public QStyledItemDelegate {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RowDelegate)
public:
    // The part of a row that is no button of its own.
    static constexpr int RowPart = 0;
    // No row or a hidden part.
    static constexpr int NoPart = -1;

    struct RowState {
        bool hovered = false;
        int hoveredPart = NoPart;
        bool selected = false;
    };

    explicit RowDelegate(QObject* parent = nullptr) : QStyledItemDelegate(parent) {}

    virtual void paintRow(QPainter& painter, const QRect& rect, const QModelIndex& index,
                          const RowState& state) const = 0;
    virtual int partAt(const QRect& rect, const QModelIndex& index, const QPoint& point) const = 0;
    virtual int rowHeight() const = 0;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Set by the view before it repaints.
    void setHovered(const QPersistentModelIndex& index, int part) {
        hoveredIndex_ = index;
        hoveredPart_ = part;
    }

private:
    QPersistentModelIndex hoveredIndex_;
    int hoveredPart_ = NoPart;
};

class ListView final : public QListView {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ListView)
public:
    explicit ListView(QWidget* parent = nullptr);

    // The view does not own the delegate.
    void setRowDelegate(RowDelegate* delegate);
    RowDelegate* rowDelegate() const { return delegate_; }

    // The part under a point of the viewport, and its row.
    int partAt(const QPoint& point, QModelIndex* index = nullptr) const;

    Q_SIGNAL void partClicked(const QModelIndex& index, int part);

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void hover(const QPoint& point);

    RowDelegate* delegate_ = nullptr;
    QPersistentModelIndex hoveredIndex_;
    int hoveredPart_ = RowDelegate::NoPart;
};

}  // namespace appkit
