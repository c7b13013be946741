#pragma once

// The client's failures. Transfer failures use the URL-loading codes callers
// already know (-1001 timed out, -1009 offline, -999 cancelled, ...); the
// client's own verdicts (a status that validation refused) have a domain of
// their own.

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/Error.h"
#include "foundation/URLError.h"

namespace net {

inline constexpr std::string_view HttpClientErrorDomain = "net.HttpClient";
inline constexpr std::string_view FailingURLKey = "NSErrorFailingURLStringKey";
inline constexpr std::string_view StatusCodeKey = "statusCode";

using foundation::isURLError;
using foundation::URLError;
using foundation::URLErrorDomain;

enum class HttpClientError : std::int64_t {
    unacceptableStatusCode = 1,
    adaptationFailed = 2,
};

foundation::Error makeURLError(URLError code, std::string_view description, std::string_view url);
foundation::Error makeStatusError(long status, std::string_view url);

}  // namespace net
