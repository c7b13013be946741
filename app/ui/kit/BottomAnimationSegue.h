#pragma once

#include "kit/AnimationSegue.h"

namespace korvex {

// Grows a snapshot of the card into place, then puts the real view there. A card wider than
// the area it rests in, less a margin each side, narrows to fit.
class BottomAnimationSegue final : public AnimationSegue {
public:
    static constexpr int cardHeight = 90;
    static constexpr int cardMaximumWidth = 360;
    static constexpr int cardMargin = 12;

    BottomAnimationSegue(QString identifier, appkit::ViewController* source, appkit::ViewController* destination);
};

}  // namespace korvex
