/*
 * Renews the session tokens with one request however many callers ask meanwhile. refresh queues
 * every completion, and only the caller that finds no run in progress sends the request.
 * completeRefresh judges the reply and stores new tokens, then handleRefreshReply passes the
 * outcome to the whole queue. The mutex guards the queue, the running flag and the count, and is
 * released before a request is sent or a completion runs.
 */
#include "api/TokenRefresher.h"

#include "api/AppManager.h"
#include "api/DecodingError.h"
#include "api/Networking.h"
#include "api/RefreshTokenResponse.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"

namespace korvex {

TokenRefresher::TokenRefresher(ApiConfiguration configuration, std::shared_ptr<net::HttpClient> client)
    : configuration_(std::move(configuration)), client_(client) {}

std::size_t TokenRefresher::refreshesStarted() const {
    std::lock_guard lock(mutex_);
    return started_;
}

void TokenRefresher::refresh(Completion completion) {
    {
        std::lock_guard lock(mutex_);
        // Queued before the running check, so a caller that joins is in the list the current reply
        // will empty.
        waiters_.push_back(std::move(completion));
        if (running_) return;
        running_ = true;
        ++started_;
    }
    // A client that is gone still has to lead to a reply, or running_ would stay true and later
    // callers would wait for ever.
    auto client = client_.lock();
    if (!client) {
        foundation::DispatchQueue::main().async([self = shared_from_this()] { self->handleRefreshReply(net::HttpResponse{}); });
        return;
    }
    const nlohmann::json body{{"refresh_token", AppManager::shared().obn_refreshToken()}, {"realm", "KorvexVPN"}};
    net::HttpRequest request;
    request.method = "POST";
    request.url = "https://" + configuration_.apiGatewayHost + "/refresh/token";
    request.headers.set("Content-Type", "application/json");
    request.body = body.dump();
    client->send(std::move(request), [self = shared_from_this()](const net::HttpResponse& response) {
        self->handleRefreshReply(response);
    });
}

TokenRefresher::Result TokenRefresher::completeRefresh(const net::HttpResponse& response) const {
    if (response.error) return {Outcome::transferFailed, response.error, {}};
    // Waiting cannot mend a refresh token the backend no longer takes; any other failure may pass.
    if (response.status == 400 || response.status == 401 || response.status == 403) {
        foundation::trace("refresh token refused ({})", response.status);
        return {Outcome::refused, std::nullopt, {}};
    }
    // The default Result returned here and below means unusable: no token, no transfer error.
    if (response.body.empty()) {
        foundation::trace("refresh token response error");
        return {};
    }
    std::optional<RefreshTokenResponse> reply;
    try {
        reply = RefreshTokenResponse::decode(decoding::parse(response.body));
    } catch (const DecodingError& error) {
        foundation::trace("error in decoding refresh token: {}", error.what());
        return {};
    }
    if (!reply->body.code || reply->body.code->empty()) return {};
    auto decrypted = reply->body.decrypt({configuration_.tokenKeyHex, configuration_.tokenIvHex});
    if (!decrypted) {
        if (decrypted.error().domain == CocoaErrorDomain)
            foundation::trace("{} in decrypting refresh token", decrypted.error().localizedDescription());
        return {};
    }
    if (!decrypted->accessToken || decrypted->accessToken->empty()) return {};
    // Stored before the notification and before the waiters run, so what they start comes after
    // the new set is saved.
    AppManager::shared().saveTokens(*decrypted, false);
    foundation::NotificationCenter::defaultCenter().post(std::string(ProfileUpdateNotification), true);
    return {Outcome::refreshed, std::nullopt, *decrypted->accessToken};
}

void TokenRefresher::handleRefreshReply(const net::HttpResponse& response) {
    const auto result = completeRefresh(response);
    std::vector<Completion> waiters;
    {
        // Emptying the queue and clearing the flag under one lock leaves no gap: a caller is
        // either in this batch or starts the next run.
        std::lock_guard lock(mutex_);
        waiters.swap(waiters_);
        running_ = false;
    }
    for (std::size_t i = 0; i < waiters.size(); ++i) {
        // Each waiter gets its own copy; with three waiters firstWaiter is true, false, false.
        auto heard = result;
        heard.firstWaiter = i == 0;
        waiters[i](heard);
    }
}

}  // namespace korvex
