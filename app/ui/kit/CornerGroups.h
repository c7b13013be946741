#pragma once

#include "appkit/Layer.h"

namespace korvex {

// Which corners a rounded view rounds, in AppKit's corner-mask bits.
enum CornerGroup : unsigned {
    bottomCornerGroup = appkit::minXMinYCorner | appkit::maxXMinYCorner,  // 3
    topCornerGroup = appkit::minXMaxYCorner | appkit::maxXMaxYCorner,     // 12
    allCornerGroup = appkit::allCorners,                                  // 15
};

struct CornerGroups {
    bool top = false;
    bool bottom = false;
    // Mask for top and bottom together: some views round only the top then.
    unsigned bothMask = allCornerGroup;
    // With neither flag: keep the mask but still set the radius, or change nothing.
    bool radiusWithoutFlags = false;

    void apply(appkit::Layer& layer, double radius) const;
};

}  // namespace korvex
