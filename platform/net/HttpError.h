#pragma once

// The client's failures. Transfer failures use the URL-loading codes callers
// already know (-1001 timed out, -1009 offline, -999 cancelled, ...); the
// client's own verdicts (a status that validation refused) have a domain of
// their own.

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/Error.h"

namespace net {

inline constexpr std::string_view URLErrorDomain = "NSURLErrorDomain";
inline constexpr std::string_view HttpClientErrorDomain = "net.HttpClient";
inline constexpr std::string_view FailingURLKey = "NSErrorFailingURLStringKey";
inline constexpr std::string_view StatusCodeKey = "statusCode";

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
    notConnectedToInternet = -1009,
    badServerResponse = -1011,
    secureConnectionFailed = -1200,
    serverCertificateUntrusted = -1202,
    cannotCreateFile = -3000,
    cannotWriteToFile = -3003,
};

enum class HttpClientError : std::int64_t {
    unacceptableStatusCode = 1,
    adaptationFailed = 2,
};

foundation::Error makeURLError(URLError code, std::string_view description, std::string_view url);
foundation::Error makeStatusError(long status, std::string_view url);
bool isURLError(const foundation::Error& error, URLError code);

}  // namespace net
