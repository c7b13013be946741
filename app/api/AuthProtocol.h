#pragma once

// How components hold the one OAuth service (their field auth).

#include <functional>
#include <memory>

#include "foundation/Error.h"

namespace korvex {

class OAuth2CodeGrant;

class AuthProtocol {
public:
    virtual ~AuthProtocol() = default;

    virtual std::shared_ptr<OAuth2CodeGrant> oauth() = 0;
    virtual void clearTokens() = 0;
    virtual void refreshAccessToken(std::function<void(foundation::Expected<bool>)> completion) = 0;
};

}  // namespace korvex
