#pragma once

namespace korvex {

class InvalidCredentialsHandlerProtcol {
public:
    virtual ~InvalidCredentialsHandlerProtcol() = default;
};

// The sign-in failure counter the sign-in model holds.
class InvalidCredentialsHandler final : public InvalidCredentialsHandlerProtcol {
public:
    int failureCount = 0;
    const int maxFailureCount = 3;
};

}  // namespace korvex
