/*
 * Sets a layer's radius and corner mask from the two flags: top alone gives mask 12, bottom alone
 * 3, and both give the configurable mask.
 */
#include "kit/CornerGroups.h"

namespace korvex {

void CornerGroups::apply(appkit::Layer& layer, double radius) const {
    if (!top && !bottom) {
        if (radiusWithoutFlags) {
            layer.setCornerRadius(radius);
        }
        return;
    }
    layer.setCornerRadius(radius);
    layer.setMaskedCorners(top && bottom ? bothMask : top ? unsigned{topCornerGroup} : unsigned{bottomCornerGroup});
}

}  // namespace korvex
