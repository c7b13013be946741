#pragma once

// The service's backend on loopback, over LocalHttpsServer: every route the
// app sends, with a demo account and demo data by default, and per test a
// queue of scripted replies (status, body, delay) per path that go out before
// the defaults. It plays the backend's side of the crypto: token replies
// encrypted with the configured AES-256-GCM key and IV, VPN passwords
// encrypted for the app's RSA key.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <filesystem>

#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/LocalHttpsServer.h"
#include "support/backend/WireGuardRoutes.h"

namespace support {

struct BackendKeys {
    std::string aesKeyHex;  // 64 hex characters
    std::string aesIvHex;   // 32 hex characters
    std::string rsaPrivateKeyDerBase64;  // PKCS#1 DER, base64, as the secrets file holds it
};

// What the backend sends inside an encrypted token reply.
struct IssuedTokens {
    std::string accessToken;
    std::string refreshToken;
    std::string tokenType = "Bearer";
    std::int64_t accessTokenExpiry = 3600;
    std::int64_t refreshTokenExpiry = 2592000;
    std::string customerId = "1001";
};

struct DemoAccount {
    std::string email = "demo@korvexvpn.test";
    std::string loginPassword = "demo-login-password";
    std::string vpnUsername = "demo_vpn_user";
    std::string vpnPassword = "demo-vpn-password";
    std::string clientName = "Demo User";
};

class LocalBackend final {
public:
    LocalBackend(const CertificateFiles& serverCertificate, BackendKeys keys, DemoAccount account = {});
    ~LocalBackend();
    LocalBackend(const LocalBackend&) = delete;
    LocalBackend& operator=(const LocalBackend&) = delete;

    LocalHttpsServer& server() { return server_; }
    // "127.0.0.1:<port>", the form the app's host settings take.
    std::string host() const;
    // Serves the SDK stand-in's WireGuard peer route for that server.
    void serveWireGuard(WireGuardServer server);
    const DemoAccount& account() const { return account_; }

    // The version the update check answers ("1.0.0", the app's own, unless set).
    void setLatestVersion(std::string version);

    // Replies that go out, in order, before the path's default one.
    void script(const std::string& path, std::vector<ScriptedResponse> replies);
    std::size_t scriptedLeft(const std::string& path) const;
    std::vector<RecordedRequest> received(const std::string& path) const;

    // Keeps the issued tokens in the file (0600), and takes those an earlier backend kept
    // there, so that a sign-in outlives a restart of the backend.
    void keepStateIn(std::filesystem::path file);

    // The token set the default replies issue, and whose bearer they accept.
    IssuedTokens issueTokens();
    std::string currentAccessToken() const;
    std::size_t refreshCount() const;

    // The envelope {"header": {"response_code", "message"}, "body"}.
    static nlohmann::json envelope(std::int64_t code, const std::string& message,
                                   std::optional<nlohmann::json> body = std::nullopt);
    static ScriptedResponse json(int status, const nlohmann::json& body);
    // The base64 AES-256-GCM code of a token set, and the whole token reply.
    std::string encryptedCode(const IssuedTokens& tokens) const;
    std::string encryptedCode(const nlohmann::json& authObject) const;
    ScriptedResponse tokenReply(const IssuedTokens& tokens) const;
    // Base64 of the password encrypted for the app's RSA key (PKCS#1 v1.5).
    std::string encryptedPassword(const std::string& password) const;

    nlohmann::json demoProfile() const;

    // The identity server: codes issued by the sign-in form, bound to their
    // PKCE challenge; refresh tokens it issued or that a token import handed out.
    std::string issueAuthorizationCode(const std::string& codeChallenge = "");
    std::size_t identityTokenRequests() const;
    bool identityRefreshTokenKnown(const std::string& token) const;
    // Custom tokens for the hosted backend's sign-in, which accepts only these.
    std::string issueCustomToken();

    // Form or query text to name/value pairs, percent-decoded.
    static std::multimap<std::string, std::string> formFields(const std::string& text);

private:
    ScriptedResponse respond(const RecordedRequest& request);
    std::optional<ScriptedResponse> demoReply(const RecordedRequest& request);
    std::optional<ScriptedResponse> supportReply(const RecordedRequest& request);
    bool bearerAccepted(const RecordedRequest& request) const;
    void saveStateLocked() const;
    ScriptedResponse authorizePage(const RecordedRequest& request);
    ScriptedResponse identityToken(const RecordedRequest& request);
    ScriptedResponse exchangeCode(const RecordedRequest& request);
    ScriptedResponse importToken();

    BackendKeys keys_;
    DemoAccount account_;
    LocalHttpsServer server_;
    mutable std::mutex mutex_;
    std::string latestVersion_ = "1.0.0";
    std::map<std::string, std::deque<ScriptedResponse>> scripts_;
    std::optional<IssuedTokens> tokens_;
    std::size_t issued_ = 0;
    std::size_t refreshes_ = 0;

    struct IssuedCode {
        std::string challenge;
        bool used = false;
    };
    std::map<std::string, IssuedCode> codes_;
    std::set<std::string> identityRefreshTokens_;
    std::set<std::string> customTokens_;
    std::size_t identityTokenRequests_ = 0;
    std::filesystem::path stateFile_;
};

}  // namespace support
