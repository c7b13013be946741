/*
 * Turns transport failures into errors whose description can be shown to the user. responseError
 * strips the HTTP client's own wrapping with underlyingError, then wrapError keeps the cause's
 * code and attaches the cause itself.
 */
#include "api/ApiError.h"

#include <fmt/format.h>

#include "net/HttpError.h"
#include "net/HttpResponse.h"

namespace korvex {

foundation::Error ApiBodyMissing::error() const {
    return foundation::Error(std::string(ApiErrorDomain), -1, ApiBodyMissingDescription);
}

std::string errorMessage(std::int64_t code) {
    if (code == static_cast<std::int64_t>(net::URLError::notConnectedToInternet))
        return "The Internet connection appears to be offline. (-1009)";
    if (code == static_cast<std::int64_t>(net::URLError::timedOut))
        return "We were unable to complete your request. Please try again. (-1001)";
    return fmt::format("Something went wrong. Please try again later or contact support. ({})", code);
}

foundation::Error underlyingError(const foundation::Error& error) {
    // Walks by pointer through errors owned by the argument and copies only the last. It stops at
    // the first foreign domain, or at a client error that has no cause.
    const foundation::Error* current = &error;
    while (current->domain == net::HttpClientErrorDomain && current->underlying) current = current->underlying.get();
    return *current;
}

foundation::Error wrapError(const foundation::Error& error) {
    // The code survives the wrapping: a timeout of -1001 stays -1001 and selects the matching
    // text, while 500 gets the general text ending in "(500)".
    foundation::Error wrapped(std::string(ApiErrorDomain), error.code, errorMessage(error.code));
    wrapped.withUnderlying(error);
    return wrapped;
}

foundation::Error responseError(const net::HttpResponse& response) {
    if (!response.error) return wrapError(foundation::Error(std::string(ApiErrorDomain), -1, "no transfer error"));
    return wrapError(underlyingError(*response.error));
}

}  // namespace korvex
