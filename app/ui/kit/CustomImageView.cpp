/*
 * Shows a pixmap centred in a label and gives each kind of style change its own effect: alpha and
 * border width are applied at once, a shadow change also redoes the corners, and fill or corner
 * changes just request a repaint.
 */
#include "kit/CustomImageView.h"

#include "appkit/Animation.h"
#include "kit/CornerGroups.h"

namespace korvex {

namespace {
LayerStyle::Look initialLook() {
    LayerStyle::Look look;
    look.cornerRadius = 30.0;
    look.topCorners = true;
    look.bottomCorners = true;
    look.borderWidth = 5.0;
    return look;
}
}  // namespace

CustomImageView::CustomImageView(QWidget* parent) : QLabel(parent), LayerStyle(initialLook()) {
    setAlignment(Qt::AlignCenter);
    appkit::Layer::of(*this);
}

void CustomImageView::setImage(const QPixmap& image) {
    setPixmap(image);
}

void CustomImageView::styleChanged(Part part) {
    switch (part) {
        case Part::Alpha: appkit::setAlphaValue(*this, alphaVal()); return;
        case Part::Shadow: applyShadow(); return;
        case Part::Border: appkit::Layer::of(*this).setBorderWidth(borderWidth()); return;
        case Part::Fill:
        case Part::Corners: update(); return;
    }
}

void CustomImageView::applyShadow() {
    auto& layer = appkit::Layer::of(*this);
    layer.setShadow(shadow());
    // This is where a changed corner radius reaches the layer; styleChanged does not pass it on
    // for Part::Corners.
    roundCorners(layer, cornerRadius(), allCornerGroup, false);
}

}  // namespace korvex
