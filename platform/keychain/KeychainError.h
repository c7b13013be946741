#pragma once

#include <cstdint>
#include <string_view>

#include "foundation/Error.h"

namespace keychain {

inline constexpr std::string_view ErrorDomain = "keychain";

enum class ErrorCode : std::int64_t {
    NoStore = 1,             // nothing installed with Keychain::setDefaultStore
    ServiceUnavailable = 2,  // no session bus, or no Secret Service on it
    NoDefaultKeyring = 3,
    Locked = 4,
    Failed = 5,
};

inline foundation::Error makeError(ErrorCode code, std::string_view description) {
    return foundation::Error(std::string(ErrorDomain), static_cast<std::int64_t>(code), description);
}

}  // namespace keychain
