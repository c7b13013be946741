#pragma once

#include "kit/AnimationSegue.h"

namespace korvex {

// Springs the feedback panel open from the corner at the centre of the topmost subview.
class FeedbackAnimationSegue final : public AnimationSegue {
public:
    FeedbackAnimationSegue(QString identifier, appkit::ViewController* source, appkit::ViewController* destination);
};

}  // namespace korvex
