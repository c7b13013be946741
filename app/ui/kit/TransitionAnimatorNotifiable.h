#pragma once

namespace korvex {

// A presenting controller that wants to hear about the kit's animated transitions.
class TransitionAnimatorNotifiable {
public:
    virtual ~TransitionAnimatorNotifiable() = default;
    virtual void transitionWillPresent() = 0;
    virtual void transitionDidPresent() = 0;
    virtual void transitionDidDismiss() = 0;
};

}  // namespace korvex
