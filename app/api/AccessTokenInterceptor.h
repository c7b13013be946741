#pragma once

// One per request. As adapter it stamps requests to the API gateway with the
// bearer token, the JSON content type and the device digest "Token"; as
// retrier it answers a 401 from the gateway by refreshing the token set (at
// most three times per request) or, once the refresh token has expired, by
// running the shell's logout sequence.

#include <atomic>
#include <memory>

#include "api/Endpoint.h"
#include "net/RequestInterceptor.h"

namespace korvex {

class Networking;

class AccessTokenInterceptor final : public net::RequestInterceptor {
public:
    static constexpr int noOfTimesToRetry = 3;

    AccessTokenInterceptor(AccessTokenScope scope, std::weak_ptr<Networking> networking);

    void adapt(net::HttpRequest request, RequestAdapter::Completion completion) override;
    void retry(const net::HttpRequest& request, const net::HttpResponse& response, const foundation::Error& error,
               RequestRetrier::Completion completion) override;

    int retryCount() const { return retry_.load(); }

    // The digest of the app's constant and the request's identity.
    static std::string deviceToken(const net::HttpRequest& request, const Networking& networking);

private:
    AccessTokenScope scope_;
    std::weak_ptr<Networking> networking_;
    std::atomic<int> retry_{0};
};

}  // namespace korvex
