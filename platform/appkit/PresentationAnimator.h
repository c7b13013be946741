#pragma once

namespace appkit {

class ViewController;

// Places and animates a presented controller's view inside the presenting one.
class PresentationAnimator {
public:
    virtual ~PresentationAnimator() = default;
    virtual void animatePresentation(ViewController& presented, ViewController& presenting) = 0;
    virtual void animateDismissal(ViewController& presented, ViewController& presenting) = 0;
};

}  // namespace appkit
