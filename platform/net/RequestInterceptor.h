#pragma once

// Hooks a caller gives one request: the adapter may change the request before
// every attempt (the first and each retried one), the retrier decides after a
// failed attempt whether to try again. Both run on the client's worker thread
// and may answer later from any thread; each must answer exactly once.

#include <functional>
#include <optional>

#include "foundation/Error.h"
#include "net/HttpRequest.h"
#include "net/HttpResponse.h"

namespace net {

class RequestAdapter {
public:
    using Completion = std::function<void(foundation::Expected<HttpRequest>)>;
    virtual ~RequestAdapter() = default;
    virtual void adapt(HttpRequest request, Completion completion) = 0;
};

struct RetryDecision {
    bool retry = false;
    // When not retrying: the error the request ends with, if not the attempt's own.
    std::optional<foundation::Error> error{};

    static RetryDecision retryNow() { return {true, std::nullopt}; }
    static RetryDecision doNotRetry(std::optional<foundation::Error> error = std::nullopt) {
        return {false, std::move(error)};
    }
};

class RequestRetrier {
public:
    using Completion = std::function<void(RetryDecision)>;
    virtual ~RequestRetrier() = default;
    // The attempt's request as adapted, its reply (status 0 when none came)
    // and its failure.
    virtual void retry(const HttpRequest& request, const HttpResponse& response, const foundation::Error& error,
                       Completion completion) = 0;
};

// One object in both roles, as the backend client's token interceptor is.
class RequestInterceptor : public RequestAdapter, public RequestRetrier {};

}  // namespace net
