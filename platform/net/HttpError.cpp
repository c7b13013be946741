/*
 * Builds the client's two kinds of error, both carrying the address that failed in userInfo.
 */
#include "net/HttpError.h"

#include <fmt/core.h>

namespace net {

foundation::Error makeURLError(URLError code, std::string_view description, std::string_view url) {
    foundation::Error error(std::string(URLErrorDomain), static_cast<std::int64_t>(code), description);
    error.userInfo[std::string(FailingURLKey)] = std::string(url);
    return error;
}

foundation::Error makeStatusError(long status, std::string_view url) {
    foundation::Error error(std::string(HttpClientErrorDomain),
                            static_cast<std::int64_t>(HttpClientError::unacceptableStatusCode),
                            fmt::format("Response status code was unacceptable: {}.", status));
    // The code of this error is the verdict, so the status itself travels here: a 404 gives code 1
    // and statusCode 404.
    error.userInfo[std::string(StatusCodeKey)] = static_cast<std::int64_t>(status);
    error.userInfo[std::string(FailingURLKey)] = std::string(url);
    return error;
}

}  // namespace net
