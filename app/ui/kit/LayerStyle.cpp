/*
 * Turns the stored look into calls on a layer. Setters only record values and report the changed
 * part through styleChanged; the view answers by calling the drawing helpers here, which read the
 * look afresh each time.
 */
#include "kit/LayerStyle.h"

#include "kit/CornerGroups.h"

namespace korvex {

void LayerStyle::setShouldAddShadow(bool add) {
    look_.shouldAddShadow = add;
    if (add) styleChanged(Part::Shadow);
}

// While the shadow is off, a new shape is only stored; switching it on later sends one Shadow
// notice, and shadow() then carries the stored values.
void LayerStyle::setShadowOffset(const QSizeF& offset) { changeShadowShape(look_.shadowOffset, offset); }

void LayerStyle::setShadowRadius(double radius) { changeShadowShape(look_.shadowRadius, radius); }

void LayerStyle::setShadowColor(const QColor& color) { changeShadowShape(look_.shadowColor, color); }

void LayerStyle::roundCorners(appkit::Layer& layer, double radius, unsigned bothMask, bool radiusWithoutFlags) const {
    CornerGroups{look_.topCorners, look_.bottomCorners, bothMask, radiusWithoutFlags}.apply(layer, radius);
}

void LayerStyle::drawFillBorderAndCorners(appkit::Layer& layer, unsigned bothMask) const {
    // An invalid colour is handed over as no fill at all.
    layer.setBackgroundColor(look_.backgroundColor.isValid() ? std::optional<QColor>(look_.backgroundColor)
                                                            : std::nullopt);
    layer.setBorderWidth(look_.borderWidth);
    layer.setBorderColor(look_.borderColor);
    roundCorners(layer, look_.cornerRadius, bothMask, true);
}

appkit::Shadow LayerStyle::shadow() const {
    appkit::Shadow shadow;
    shadow.offset = look_.shadowOffset;
    shadow.radius = look_.shadowRadius;
    shadow.color = look_.shadowColor;
    return shadow;
}

}  // namespace korvex
