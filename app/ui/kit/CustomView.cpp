#include "kit/CustomView.h"

#include "appkit/Layer.h"
#include "kit/CornerGroups.h"

namespace korvex {

CustomView::CustomView(QWidget* parent) : QWidget(parent) {
    appkit::Layer::of(*this);
}

void CustomView::setBackgroundColor(const QColor& color) {
    backgroundColor_ = color;
    updateLayer();
}

void CustomView::setCornerRadius(double radius) {
    cornerRadius_ = radius;
    updateLayer();
}

void CustomView::setTopCorners(bool top) {
    topCorners_ = top;
    updateLayer();
}

void CustomView::setBottomCorners(bool bottom) {
    bottomCorners_ = bottom;
    updateLayer();
}

void CustomView::setBorderWidth(double width) {
    borderWidth_ = width;
    updateLayer();
}

void CustomView::setBorderColor(const QColor& color) {
    borderColor_ = color;
    updateLayer();
}

void CustomView::updateLayer() {
    auto& layer = appkit::Layer::of(*this);
    layer.setBackgroundColor(backgroundColor_.isValid() ? std::optional<QColor>(backgroundColor_) : std::nullopt);
    layer.setBorderWidth(borderWidth_);
    layer.setBorderColor(borderColor_);
    CornerGroups{topCorners_, bottomCorners_, topCornerGroup, true}.apply(layer, cornerRadius_);
}

}  // namespace korvex
