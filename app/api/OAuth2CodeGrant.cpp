/*
 * Runs the authorization-code sign-in and keeps the tokens it yields. authorizeURL leaves a
 * pending state and verifier, handleRedirectURL uses them up to accept one redirect, and the
 * accepted verifier then serves exchangeCodeForToken. Code exchange and refresh share
 * requestToken, whose reply goes to handleTokenReply, which saves new tokens before it reports
 * success. The calls must come in that order, because a redirect with no pending request is
 * refused.
 */
#include "api/OAuth2CodeGrant.h"

#include <openssl/evp.h>

#include "crypto/Base64.h"
#include "crypto/Random.h"
#include "foundation/URLComponents.h"

namespace korvex {

namespace {

// Rewrites Base64 into the URL-safe alphabet without padding, so the text can stand in a query
// unescaped. A 32-byte SHA-256 digest encodes to 44 characters ending in one '=', which leaves 43.
std::string base64Url(std::span<const std::uint8_t> bytes) {
    auto text = crypto::base64Encode(bytes);
    while (!text.empty() && text.back() == '=') text.pop_back();
    for (auto& c : text) {
        if (c == '+') c = '-';
        else if (c == '/') c = '_';
    }
    return text;
}

// The argument counts random bytes, not characters: 24 bytes give 32 characters and 48 give 64. If
// the random source fails, its error goes to the caller and no substitute value is made.
foundation::Expected<std::string> randomToken(std::size_t bytes) {
    auto random = crypto::randomBytes(bytes);
    if (!random) return foundation::fail(random.error());
    return base64Url(*random);
}

foundation::Error grantError(OAuth2CodeGrant::ErrorCode code, std::string_view description) {
    return foundation::Error(std::string(OAuth2CodeGrant::ErrorDomain), code, description);
}

std::string formBody(const std::vector<std::pair<std::string, std::string>>& form) {
    std::string body;
    for (const auto& [name, value] : form) {
        if (!body.empty()) body += '&';
        body += URLComponents::percentEncodeQueryPart(name) + '=' + URLComponents::percentEncodeQueryPart(value);
    }
    return body;
}

}  // namespace

OAuth2CodeGrant::OAuth2CodeGrant(OAuth2Settings settings, ClientProvider client, keychain::Keychain keychain)
    : settings_(std::move(settings)), client_(std::move(client)), keychain_(std::move(keychain)) {
    // A failed read and a missing entry both leave the member empty, so construction carries on
    // and a later doRefreshToken reports NoRefreshToken.
    if (settings_.keychain) {
        if (auto token = keychain_.get("accessToken"); token && *token) accessToken_ = **token;
        if (auto token = keychain_.get("refreshToken"); token && *token) refreshToken_ = **token;
    }
}

std::string OAuth2CodeGrant::codeChallenge(std::string_view verifier) {
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(verifier.data(), verifier.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return base64Url(std::span(digest.data(), length));
}

// The pending values are replaced only after the whole address is built, so a failure of the
// random source leaves an earlier request pending. Only state, scope and challenge are added here;
// other parameters, such as the client id, must already be in authorizeUri.
foundation::Expected<std::string> OAuth2CodeGrant::authorizeURL() {
    auto state = randomToken(24);
    if (!state) return foundation::fail(state.error());
    auto verifier = randomToken(48);
    if (!verifier) return foundation::fail(verifier.error());
    std::string url = settings_.authorizeUri;
    // An authorizeUri that already has a query, as those from OAuthService do, is continued with
    // '&'; a bare one gets '?'.
    url += settings_.authorizeUri.find('?') == std::string::npos ? '?' : '&';
    url += "state=" + *state;
    if (!settings_.scope.empty()) url += "&scope=" + URLComponents::percentEncodeQueryPart(settings_.scope);
    // The address carries only the hash of the verifier. It has to be computed before the verifier
    // is moved into the member below.
    if (settings_.usePkce) url += "&code_challenge=" + codeChallenge(*verifier) + "&code_challenge_method=S256";
    pendingState_ = std::move(*state);
    pendingVerifier_ = std::move(*verifier);
    return url;
}

foundation::Expected<std::string> OAuth2CodeGrant::handleRedirectURL(std::string_view url) {
    // Both values are taken out before any check, so each request accepts at most one redirect. A
    // second call with the same address fails with NoPendingAuthorization.
    auto expectedState = std::exchange(pendingState_, std::nullopt);
    auto verifier = std::exchange(pendingVerifier_, std::nullopt);
    if (!expectedState) return foundation::fail(grantError(NoPendingAuthorization, "No sign-in was started."));
    auto components = URLComponents::parse(url);
    std::optional<std::string> state, code, error;
    if (components) {
        // If a name is repeated, the last one wins. An "error" item without a value still counts
        // as an error, while "state" or "code" without one counts as missing.
        for (const auto& [name, value] : components->queryItems()) {
            if (name == "state") state = value;
            else if (name == "code") code = value;
            else if (name == "error") error = value.value_or("");
        }
    }
    // The state is checked before error and code, so a reply to some other request is reported as
    // a mismatch whatever else it holds. An address that cannot be parsed ends here too, as it
    // yields no state.
    if (!state || *state != *expectedState)
        return foundation::fail(grantError(StateMismatch, "The sign-in reply does not belong to this sign-in."));
    if (error) return foundation::fail(grantError(AuthorizationDenied, "The sign-in was refused."));
    if (!code || code->empty()) return foundation::fail(grantError(MissingCode, "The sign-in reply carries no code."));
    // Set only on success, so a refused redirect leaves the verifier of the last accepted one in
    // place.
    acceptedVerifier_ = std::move(verifier);
    return *code;
}

void OAuth2CodeGrant::exchangeCodeForToken(const std::string& code, TokenCompletion completion) {
    std::vector<std::pair<std::string, std::string>> form{
        {"grant_type", "authorization_code"}, {"code", code}, {"client_id", settings_.clientId}};
    if (!settings_.redirectUris.empty()) form.emplace_back("redirect_uri", settings_.redirectUris.front());
    if (settings_.usePkce && acceptedVerifier_) form.emplace_back("code_verifier", *acceptedVerifier_);
    requestToken(std::move(form), std::move(completion));
}

void OAuth2CodeGrant::doRefreshToken(TokenCompletion completion) {
    if (!refreshToken_ || refreshToken_->empty()) {
        completion(std::nullopt, grantError(NoRefreshToken, "There is no refresh token."));
        return;
    }
    requestToken({{"grant_type", "refresh_token"}, {"refresh_token", *refreshToken_}, {"client_id", settings_.clientId}},
                 std::move(completion));
}

// The client is asked for anew on each request. The clientConfig flag is also read here, so it
// must be set before the exchange or refresh is started.
void OAuth2CodeGrant::requestToken(std::vector<std::pair<std::string, std::string>> form, TokenCompletion completion) {
    auto client = client_ ? client_() : nullptr;
    if (!client) {
        completion(std::nullopt, grantError(NoClient, "No HTTP client is available."));
        return;
    }
    if (clientConfig.secretInBody) form.emplace_back("client_secret", settings_.clientSecret);
    net::HttpRequest request;
    request.method = "POST";
    request.url = settings_.tokenUri;
    request.headers.set("Content-Type", "application/x-www-form-urlencoded");
    request.headers.set("Accept", "application/json");
    request.body = formBody(form);
    // The callback holds a weak pointer so that a request in flight does not keep the grant alive.
    // This needs the grant to be owned by a shared_ptr; otherwise lock() yields null and every
    // reply ends in the NoClient error.
    std::weak_ptr<OAuth2CodeGrant> weak = weak_from_this();
    client->send(std::move(request), [weak, completion = std::move(completion)](const net::HttpResponse& response) {
        auto self = weak.lock();
        if (!self) return completion(std::nullopt, grantError(NoClient, "The sign-in client is gone."));
        self->handleTokenReply(response, completion);
    });
}

void OAuth2CodeGrant::handleTokenReply(const net::HttpResponse& response, const TokenCompletion& completion) {
    if (response.error) {
        auto error = grantError(TokenRequestFailed, "The token request failed.");
        error.withUnderlying(*response.error);
        return completion(std::nullopt, error);
    }
    // With exceptions switched off, a malformed body gives a discarded value that fails the
    // is_object tests. Parsing comes before the status check because a refusal may name its reason
    // in "error".
    auto json = nlohmann::json::parse(response.body, nullptr, false);
    if (response.status < 200 || response.status > 299) {
        auto error = grantError(TokenRequestFailed, "The identity server refused the token request.");
        error.userInfo["status"] = static_cast<std::int64_t>(response.status);
        if (json.is_object() && json.contains("error") && json["error"].is_string())
            error.userInfo["error"] = json["error"].get<std::string>();
        return completion(std::nullopt, error);
    }
    if (!json.is_object() || !json.contains("access_token") || !json["access_token"].is_string())
        return completion(std::nullopt, grantError(InvalidTokenReply, "The token reply holds no access token."));
    setAccessToken(json["access_token"].get<std::string>());
    // A reply without a new refresh token leaves the current one in use.
    if (json.contains("refresh_token") && json["refresh_token"].is_string())
        setRefreshToken(json["refresh_token"].get<std::string>());
    completion(json, std::nullopt);
}

std::optional<std::string> OAuth2CodeGrant::accessToken() const { return accessToken_; }
std::optional<std::string> OAuth2CodeGrant::refreshToken() const { return refreshToken_; }

void OAuth2CodeGrant::setAccessToken(const std::optional<std::string>& token) {
    accessToken_ = token;
    store("accessToken", token);
}

void OAuth2CodeGrant::setRefreshToken(const std::optional<std::string>& token) {
    refreshToken_ = token;
    store("refreshToken", token);
}

void OAuth2CodeGrant::forgetTokens() {
    setAccessToken(std::nullopt);
    setRefreshToken(std::nullopt);
}

// Passing nullopt removes the entry. The keychain's result is ignored, so the member set by the
// caller holds the token even when the write fails.
void OAuth2CodeGrant::store(std::string_view name, const std::optional<std::string>& value) {
    if (!settings_.keychain) return;
    if (value) (void)keychain_.set(*value, name);
    else (void)keychain_.remove(name);
}

}  // namespace korvex
