#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/Error.h"

namespace crypto {

inline constexpr std::string_view ErrorDomain = "crypto";

enum class ErrorCode : std::int64_t {
    InvalidKey = 1,
    InvalidArgument = 2,
    DecryptionFailed = 3,
    AuthenticationFailed = 4,
    EncryptionFailed = 5,
    RandomFailed = 6,
};

// User-info key present when OpenSSL itself reported the failure.
inline constexpr std::string_view OpensslReasonKey = "OpenSSLReason";

// The error with OpenSSL's description of its most recent failure (empty when
// it queued none); drains OpenSSL's error queue of this thread.
foundation::Error opensslError(ErrorCode code, std::string_view what);

// OpenSSL's queued description, or empty when it queued none; drains the queue.
std::string drainOpensslErrors();

}  // namespace crypto
