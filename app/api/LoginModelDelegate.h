#pragma once

namespace korvex {

// What the sign-in model needs of the sign-in screen.
class LoginModelDelegate {
public:
    virtual ~LoginModelDelegate() = default;

    virtual void setRequestInProcess(bool value) = 0;
    virtual void setEnableAuthentication(bool value) = 0;
    // Hides the activity indicator, on the main queue.
    virtual void stopActivityIndicator() = 0;
    virtual void presentSwitchAccount() = 0;
};

}  // namespace korvex
