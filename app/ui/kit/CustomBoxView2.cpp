/*
 * Keeps a box's layer in step with its style. The look handed to LayerStyle starts with both
 * corner flags set, and later changes arrive through styleChanged, which either applies the shadow
 * or redoes the background and corners.
 */
#include "kit/CustomBoxView2.h"

#include "appkit/Color.h"
#include "kit/CornerGroups.h"

namespace korvex {

namespace {
LayerStyle::Look initialLook() {
    LayerStyle::Look look;
    look.topCorners = true;
    look.bottomCorners = true;
    return look;
}
}  // namespace

CustomBoxView2::CustomBoxView2(QWidget* parent) : QFrame(parent), LayerStyle(initialLook()) {
    setFrameShape(QFrame::NoFrame);
    // The layer update also runs whenever the box is displayed, so its look is there at once.
    updateLayer();
}

void CustomBoxView2::setBackgroundImagee(const QPixmap& image) {
    backgroundImagee_ = image;
    appkit::Layer::of(*this).setContents(image.toImage());
}

void CustomBoxView2::styleChanged(Part part) {
    if (part == Part::Shadow) {
        addShadow();
        return;
    }
    updateLayer();
}

void CustomBoxView2::updateLayer() {
    auto& layer = appkit::Layer::of(*this);
    layer.setBackgroundColor(appkit::Color::named(QStringLiteral("BottomColor")));
    // Takes the class constant 12, not the style's own cornerRadius().
    roundCorners(layer, radius, allCornerGroup, false);
}

void CustomBoxView2::addShadow() {
    appkit::Shadow shadow;
    // With no offset the blur spreads evenly on all four sides.
    shadow.offset = {0, 0};
    shadow.radius = 20;
    shadow.color = appkit::Color::rgb(0, 0, 0, 0.08);
    appkit::Layer::of(*this).setShadow(shadow);
}

}  // namespace korvex
