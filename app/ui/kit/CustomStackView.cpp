#include "kit/CustomStackView.h"

#include "appkit/Layer.h"
#include "kit/CornerGroups.h"

namespace korvex {

CustomStackView::CustomStackView(Qt::Orientation orientation, QWidget* parent)
    : QWidget(parent),
      stack_(new QBoxLayout(orientation == Qt::Horizontal ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom,
                            this)) {
    stack_->setContentsMargins(0, 0, 0, 0);
    appkit::Layer::of(*this);
}

void CustomStackView::addArrangedSubview(QWidget* view) {
    stack_->addWidget(view);
}

void CustomStackView::setBackgroundColor(const QColor& color) {
    backgroundColor_ = color;
    updateLayer();
}

void CustomStackView::setCornerRadius(double radius) {
    cornerRadius_ = radius;
    updateLayer();
}

void CustomStackView::setTopCorners(bool top) {
    topCorners_ = top;
    updateLayer();
}

void CustomStackView::setBottomCorners(bool bottom) {
    bottomCorners_ = bottom;
    updateLayer();
}

void CustomStackView::setLeftCorners(bool left) {
    leftCorners_ = left;
    updateLayer();
}

void CustomStackView::setBorderWidth(double width) {
    borderWidth_ = width;
    updateLayer();
}

void CustomStackView::setBorderColor(const QColor& color) {
    borderColor_ = color;
    updateLayer();
}

void CustomStackView::updateLayer() {
    auto& layer = appkit::Layer::of(*this);
    layer.setBackgroundColor(backgroundColor_.isValid() ? std::optional<QColor>(backgroundColor_) : std::nullopt);
    layer.setBorderWidth(borderWidth_);
    layer.setBorderColor(borderColor_);
    CornerGroups{topCorners_, bottomCorners_, allCornerGroup, true}.apply(layer, cornerRadius_);
}

}  // namespace korvex
