/*
 * Prepares outgoing gateway requests and turns a rejected one into a retry decision. Both entry
 * points first lock the weak Networking and check the request's authority; if either step fails,
 * the request or the error passes through untouched. adapt takes the bearer token from the shared
 * AppManager, and retry compares that store's current token with the one the request carried. Only
 * when they match, or no token was sent, does it ask the Networking's TokenRefresher, whose
 * callback maps the outcome to a decision.
 */
#include "api/AccessTokenInterceptor.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "api/AppManager.h"
#include "api/Networking.h"
#include "api/RequestURL.h"
#include "api/TokenRefresher.h"
#include "foundation/CodingUtilities.h"
#include "foundation/DispatchQueue.h"
#include "keychain/Keychain.h"

namespace korvex {

namespace {

// The comparison is exact, so a configured host that names a port matches only an authority with
// that same port. A URL without an authority is not the gateway.
bool isGateway(const std::string& address, const Networking& networking) {
    const auto authority = requesturl::authority(address);
    return authority && *authority == networking.configuration().apiGatewayHost;
}

// A POST is identified by its JSON body alone, never by its query. Parsing runs with exceptions
// off, so a malformed body yields a discarded value, fails is_object and gives an empty identity.
std::string identity(const net::HttpRequest& request) {
    if (request.method == "POST") {
        const auto body = nlohmann::json::parse(request.body, nullptr, false);
        if (body.is_object()) {
            auto it = body.find("username");
            if (it != body.end() && it->is_string()) return it->get<std::string>();
        }
        return {};
    }
    for (const auto& [name, value] : requesturl::queryItems(request.url))
        if (name == "username") return value;
    return {};
}

bool refreshTokenExpired(const AppManager::TokenSet& tokens) {
    // Without a storage time the deadline is unknown; treat the session as over.
    if (!tokens.createdAt) return true;
    // Creation time plus lifetime, in seconds: stored at 1000 with a lifetime of 3600, the
    // deadline is 4600. The comparison is strict, so the token still counts as live at exactly
    // 4600.
    const double deadline = tokens.createdAt->secondsSince1970 + static_cast<double>(tokens.refreshTokenExpiry);
    return deadline < foundation::Date::now().secondsSince1970;
}

}  // namespace

AccessTokenInterceptor::AccessTokenInterceptor(AccessTokenScope scope, std::weak_ptr<Networking> networking)
    : scope_(scope), networking_(std::move(networking)) {}

std::string AccessTokenInterceptor::deviceToken(const net::HttpRequest& request, const Networking& networking) {
    // A request naming no user falls back to the platform UUID; if that hook is unset too, the
    // digest covers the constant alone.
    auto who = identity(request);
    if (who.empty()) {
        const auto platformUUID = networking.environmentHook(&NetworkingEnvironment::platformUUID);
        if (platformUUID) who = platformUUID();
    }
    return md5Hex(networking.configuration().appConstant + who);
}

void AccessTokenInterceptor::adapt(net::HttpRequest request, RequestAdapter::Completion completion) {
    auto networking = networking_.lock();
    if (!networking || !isGateway(request.url, *networking)) return completion(std::move(request));
    const auto token = deviceToken(request, *networking);
    // Matched anywhere in the URL; these requests keep the headers their caller set.
    if (request.url.find("auth/token") != std::string::npos ||
        request.url.find("app/latest/version") != std::string::npos)
        return completion(std::move(request));
    request.headers.set("Authorization", "Bearer " + AppManager::shared().obn_accessToken());
    request.headers.set("Content-Type", "application/json");
    request.headers.set("Token", token);
    completion(std::move(request));
}

void AccessTokenInterceptor::retry(const net::HttpRequest& request, const net::HttpResponse& response,
                                   const foundation::Error& error, RequestRetrier::Completion completion) {
    auto networking = networking_.lock();
    if (!networking || !isGateway(request.url, *networking) || response.status != 401)
        return completion(net::RetryDecision::doNotRetry(error));
    // The counter belongs to this request and also counts retries that needed no refresh. Values
    // 0, 1 and 2 pass, so the fourth 401 ends with the original error.
    if (retry_.load() >= noOfTimesToRetry) return completion(net::RetryDecision::doNotRetry(error));
    ++retry_;

    const auto tokens = AppManager::shared().tokens();
    if (refreshTokenExpired(tokens)) {
        if (auto logout = networking->environment().logout) foundation::DispatchQueue::main().async(logout);
        return completion(net::RetryDecision::doNotRetry(error));
    }
    // A refresh finished while this attempt was on its way: try the new token first.
    const auto sent = request.headers.value("Authorization");
    if (sent && *sent != "Bearer " + tokens.accessToken) return completion(net::RetryDecision::retryNow());

    const auto releaseCodeOf = networking->environment().releaseCode;
    const auto releaseCode = releaseCodeOf ? releaseCodeOf() : std::string("PRODUCTION");
    const auto slot = releaseCode + "_API_" + std::string(rawValue(scope_));
    // Held weakly so that a pending refresh does not keep the Networking alive.
    std::weak_ptr<Networking> weak = networking;
    networking->tokenRefresher().refresh(
        [error, slot, weak, completion = std::move(completion)](const TokenRefresher::Result& result) {
            switch (result.outcome) {
            case TokenRefresher::Outcome::transferFailed:
                return completion(net::RetryDecision::doNotRetry(result.transferError));
            case TokenRefresher::Outcome::unusable:
                return completion(net::RetryDecision::doNotRetry(error));
            case TokenRefresher::Outcome::refused:
                // Only a result flagged firstWaiter posts the refreshRefused hook, and only while
                // the Networking still exists; the decision is the same either way.
                if (const auto owner = result.firstWaiter ? weak.lock() : nullptr)
                    if (auto refused = owner->environment().refreshRefused)
                        foundation::DispatchQueue::main().async(std::move(refused));
                return completion(net::RetryDecision::doNotRetry(error));
            // The slot name joins release code and scope, as in "PRODUCTION_API_" plus the scope's
            // raw value. A failed keychain write does not stop the retry.
            case TokenRefresher::Outcome::refreshed:
                (void)keychain::Keychain("AppPreferences").set(result.accessToken, slot);
                return completion(net::RetryDecision::retryNow());
            }
        });
}

}  // namespace korvex
