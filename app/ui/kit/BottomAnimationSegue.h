#pragma once

#include "kit/AnimationSegue.h"

namespace korvex {

// Grows a snapshot of the card into place, then puts the real view there.
class BottomAnimationSegue final : public AnimationSegue {
public:
    BottomAnimationSegue(QString identifier, appkit::ViewController* source, appkit::ViewController* destination);
};

}  // namespace korvex
