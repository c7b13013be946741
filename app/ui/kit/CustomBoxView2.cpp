#include "kit/CustomBoxView2.h"

#include "appkit/Color.h"
#include "appkit/Layer.h"
#include "kit/CornerGroups.h"

namespace korvex {

CustomBoxView2::CustomBoxView2(QWidget* parent) : QFrame(parent) {
    setFrameShape(QFrame::NoFrame);
    // The layer update also runs whenever the box is displayed, so its look is there at once.
    updateLayer();
}

void CustomBoxView2::setBackgroundColor(const QColor& color) {
    backgroundColor_ = color;
    updateLayer();
}

void CustomBoxView2::setBackgroundImagee(const QPixmap& image) {
    backgroundImagee_ = image;
    appkit::Layer::of(*this).setContents(image.toImage());
}

void CustomBoxView2::setTopCorners(bool top) {
    topCorners_ = top;
    updateLayer();
}

void CustomBoxView2::setBottomCorners(bool bottom) {
    bottomCorners_ = bottom;
    updateLayer();
}

void CustomBoxView2::setLeftCorners(bool left) {
    leftCorners_ = left;
    updateLayer();
}

void CustomBoxView2::setIsAddShadow(bool add) {
    isAddShadow_ = add;
    if (add) {
        addShadow();
    }
}

void CustomBoxView2::updateLayer() {
    auto& layer = appkit::Layer::of(*this);
    layer.setBackgroundColor(appkit::Color::named(QStringLiteral("BottomColor")));
    CornerGroups{topCorners_, bottomCorners_, allCornerGroup, false}.apply(layer, radius);
}

void CustomBoxView2::addShadow() {
    appkit::Shadow shadow;
    shadow.offset = {0, 0};
    shadow.radius = 20;
    shadow.color = appkit::Color::rgb(0, 0, 0, 0.08);
    appkit::Layer::of(*this).setShadow(shadow);
}

}  // namespace korvex
