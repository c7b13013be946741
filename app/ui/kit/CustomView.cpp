/*
 * Funnels each style change into one redraw of fill, border and corners; the mask fixed at
 * construction decides which corners both flags together round.
 */
#include "kit/CustomView.h"

#include "kit/CornerGroups.h"

namespace korvex {

CustomView::CustomView(QWidget* parent) : CustomView(parent, topCornerGroup) {}

CustomView::CustomView(QWidget* parent, unsigned bothMask) : QWidget(parent), LayerStyle(Look{}), bothMask_(bothMask) {
    appkit::Layer::of(*this);
}

void CustomView::styleChanged(Part) { updateLayer(); }

void CustomView::updateLayer() { drawFillBorderAndCorners(appkit::Layer::of(*this), bothMask_); }

}  // namespace korvex
