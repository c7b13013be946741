#include "kit/CustomImageView.h"

#include "appkit/Animation.h"
#include "appkit/Layer.h"
#include "kit/CornerGroups.h"

namespace korvex {

CustomImageView::CustomImageView(QWidget* parent) : QLabel(parent) {
    setAlignment(Qt::AlignCenter);
    appkit::Layer::of(*this);
}

void CustomImageView::setImage(const QPixmap& image) {
    setPixmap(image);
}

void CustomImageView::setAlphaVal(double alpha) {
    alphaVal_ = alpha;
    appkit::setAlphaValue(*this, alpha);
}

void CustomImageView::setShouldAddShadow(bool add) {
    shouldAddShadow_ = add;
    if (add) {
        applyShadow();
    }
}

void CustomImageView::setShadowOffset(const QSizeF& offset) {
    shadowOffset_ = offset;
    shadowPropertyChanged();
}

void CustomImageView::setShadowRadius(double radius) {
    shadowRadius_ = radius;
    shadowPropertyChanged();
}

void CustomImageView::setShadowColor(const QColor& color) {
    shadowColor_ = color;
    shadowPropertyChanged();
}

void CustomImageView::setCornerRadius(double radius) {
    cornerRadius_ = radius;
    update();
}

void CustomImageView::setTopCorners(bool top) {
    topCorners_ = top;
    update();
}

void CustomImageView::setBottomCorners(bool bottom) {
    bottomCorners_ = bottom;
    update();
}

void CustomImageView::setLeftCorners(bool left) {
    leftCorners_ = left;
    update();
}

void CustomImageView::setBorderWidth(double width) {
    borderWidth_ = width;
    appkit::Layer::of(*this).setBorderWidth(width);
}

void CustomImageView::shadowPropertyChanged() {
    if (shouldAddShadow_) {
        applyShadow();
    }
}

void CustomImageView::applyShadow() {
    auto& layer = appkit::Layer::of(*this);
    appkit::Shadow shadow;
    shadow.offset = shadowOffset_;
    shadow.radius = shadowRadius_;
    shadow.color = shadowColor_;
    layer.setShadow(shadow);
    CornerGroups{topCorners_, bottomCorners_, allCornerGroup, false}.apply(layer, cornerRadius_);
}

}  // namespace korvex
