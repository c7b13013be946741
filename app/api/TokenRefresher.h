#pragma once

// Renews the web-session token set at "/refresh/token". Requests that meet a
// 401 while a refresh is running join it instead of starting their own, so the
// backend sees one refresh and every waiter learns the same outcome.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/ApiConfiguration.h"
#include "foundation/Error.h"
#include "net/HttpClient.h"

namespace korvex {

class TokenRefresher final : public std::enable_shared_from_this<TokenRefresher> {
public:
    // refused: the refresh route answered that the refresh token is not (or no longer) valid.
    enum class Outcome { refreshed, transferFailed, unusable, refused };
    struct Result {
        Outcome outcome = Outcome::unusable;
        std::optional<foundation::Error> transferError{};
        std::string accessToken{};  // only when refreshed
        // Whether this waiter is the first to hear the outcome: one refusal ends the session once.
        bool firstWaiter = true;
    };
    using Completion = std::function<void(const Result&)>;

    TokenRefresher(ApiConfiguration configuration, std::shared_ptr<net::HttpClient> client);
    TokenRefresher(const TokenRefresher&) = delete;
    TokenRefresher& operator=(const TokenRefresher&) = delete;

    // Any thread; the completion runs on the main queue.
    void refresh(Completion completion);
    std::size_t refreshesStarted() const;

private:
    void handleRefreshReply(const net::HttpResponse& response);
    Result completeRefresh(const net::HttpResponse& response) const;

    ApiConfiguration configuration_;
    std::weak_ptr<net::HttpClient> client_;
    mutable std::mutex mutex_;
    std::vector<Completion> waiters_;
    bool running_ = false;
    std::size_t started_ = 0;
};

}  // namespace korvex
