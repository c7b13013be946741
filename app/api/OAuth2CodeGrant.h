#pragma once

// The app's OAuth 2.0 client for the identity server: the authorization-code
// grant with PKCE (S256). It builds the authorization address with a fresh
// state and code verifier, accepts only a redirect that carries the state it
// sent, trades codes and refresh tokens at the token address, and keeps its
// tokens (in the keychain when its settings ask for it). Main queue only.

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Error.h"
#include "keychain/Keychain.h"
#include "net/HttpClient.h"

namespace korvex {

struct OAuth2Settings {
    std::string clientId;
    std::string clientSecret;
    std::string tokenUri;
    std::vector<std::string> redirectUris;
    std::string scope;
    bool usePkce = true;
    bool keychain = true;
    std::string authorizeUri;
};

class OAuth2CodeGrant final : public std::enable_shared_from_this<OAuth2CodeGrant> {
public:
    static constexpr std::string_view ErrorDomain = "OAuth2Error";
    enum ErrorCode : std::int64_t {
        NoPendingAuthorization = 1,
        StateMismatch = 2,
        MissingCode = 3,
        AuthorizationDenied = 4,
        NoRefreshToken = 5,
        TokenRequestFailed = 6,
        InvalidTokenReply = 7,
        NoClient = 8,
    };
    static constexpr std::string_view KeychainPrefix = "OAuth2.";

    using ClientProvider = std::function<std::shared_ptr<net::HttpClient>()>;
    using TokenCompletion = std::function<void(std::optional<nlohmann::json>, std::optional<foundation::Error>)>;

    struct ClientConfig {
        // Sends the client secret in the form body instead of basic auth.
        bool secretInBody = false;
    };

    OAuth2CodeGrant(OAuth2Settings settings, ClientProvider client,
                    keychain::Keychain keychain = keychain::Keychain(std::string(KeychainPrefix)));

    const OAuth2Settings& settings() const { return settings_; }
    ClientConfig clientConfig;

    // A new authorization request: fresh state and verifier, the earlier ones forgotten.
    foundation::Expected<std::string> authorizeURL();
    bool hasPendingAuthorization() const { return pendingState_.has_value(); }
    // The "code" of a redirect whose "state" is the pending request's; the
    // pending request ends either way.
    foundation::Expected<std::string> handleRedirectURL(std::string_view url);
    // The verifier of the last accepted redirect, for the token request.
    const std::optional<std::string>& codeVerifier() const { return acceptedVerifier_; }

    void exchangeCodeForToken(const std::string& code, TokenCompletion completion);
    void doRefreshToken(TokenCompletion completion);

    std::optional<std::string> accessToken() const;
    void setAccessToken(const std::optional<std::string>& token);
    std::optional<std::string> refreshToken() const;
    void setRefreshToken(const std::optional<std::string>& token);
    void forgetTokens();

    static std::string codeChallenge(std::string_view verifier);

private:
    void requestToken(std::vector<std::pair<std::string, std::string>> form, TokenCompletion completion);
    void handleTokenReply(const net::HttpResponse& response, const TokenCompletion& completion);
    void store(std::string_view name, const std::optional<std::string>& value);

    OAuth2Settings settings_;
    ClientProvider client_;
    keychain::Keychain keychain_;
    std::optional<std::string> accessToken_;
    std::optional<std::string> refreshToken_;
    std::optional<std::string> pendingState_;
    std::optional<std::string> pendingVerifier_;
    std::optional<std::string> acceptedVerifier_;
};

}  // namespace korvex
