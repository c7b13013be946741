/*
 * Lays out child views in one row or column without outer margins, while CustomView, given the
 * all-corners mask, handles background, border and rounding.
 */
#include "kit/CustomStackView.h"

#include "kit/CornerGroups.h"

namespace korvex {

CustomStackView::CustomStackView(Qt::Orientation orientation, QWidget* parent)
    : CustomView(parent, allCornerGroup),
      stack_(new QBoxLayout(orientation == Qt::Horizontal ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom,
                            this)) {
    stack_->setContentsMargins(0, 0, 0, 0);
}

void CustomStackView::addArrangedSubview(QWidget* view) {
    // The layout reparents the view to this widget, which then owns it.
    stack_->addWidget(view);
}

}  // namespace korvex
