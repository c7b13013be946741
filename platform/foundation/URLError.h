#pragma once

// The URL-loading error domain and its codes, numbered as the system numbers them:
// the HTTP client's transfer failures and the web view's failed loads both report here.

#include <cstdint>
#include <string_view>

#include "foundation/Error.h"

namespace foundation {

inline constexpr std::string_view URLErrorDomain = "NSURLErrorDomain";

enum class URLError : std::int64_t {
    unknown = -1,
    cancelled = -999,
    badURL = -1000,
    timedOut = -1001,
    unsupportedURL = -1002,
    cannotFindHost = -1003,
    cannotConnectToHost = -1004,
    networkConnectionLost = -1005,
    httpTooManyRedirects = -1007,
    resourceUnavailable = -1008,
    notConnectedToInternet = -1009,
    badServerResponse = -1011,
    secureConnectionFailed = -1200,
    serverCertificateHasBadDate = -1201,
    serverCertificateUntrusted = -1202,
    cannotCreateFile = -3000,
    cannotWriteToFile = -3003,
};

inline bool isURLError(const Error& error, URLError code) {
    return error.domain == URLErrorDomain && error.code == static_cast<std::int64_t>(code);
}

}  // namespace foundation
