#pragma once

#include "kit/AnimationSegue.h"

namespace korvex {

// Slides the connection-detail panel up from below the presenting view while it fades in.
class ConnectionDetailAnimationSegue final : public AnimationSegue {
public:
    ConnectionDetailAnimationSegue(QString identifier, appkit::ViewController* source, appkit::ViewController* destination);
};

}  // namespace korvex
