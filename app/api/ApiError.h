#pragma once

// The client's error values: domain "KorvexVPNError", a code, a text for the
// user as description and, where there is one, the cause as underlying error.

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/Error.h"

namespace net {
struct HttpResponse;
}

namespace korvex {

inline constexpr std::string_view ApiErrorDomain = "KorvexVPNError";
inline constexpr std::string_view ApiBodyMissingDescription =
    "Unable to get response. response_code = 200 but the body is nil or empty OR Doesn't have the expected "
    "response with exact type";

// Thrown by the envelope decoder for a 200 without a usable body.
struct ApiBodyMissing {
    foundation::Error error() const;
};

std::string errorMessage(std::int64_t code);
// Looks through the HTTP client's own errors to the failure they wrap.
foundation::Error underlyingError(const foundation::Error& error);
foundation::Error wrapError(const foundation::Error& error);
// For a reply that carries a transfer error.
foundation::Error responseError(const net::HttpResponse& response);

}  // namespace korvex
