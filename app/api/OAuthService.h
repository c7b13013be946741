#pragma once

// The one holder of the app's code grant at the identity server. Its settings
// and the authorization and registration addresses are built once; the
// code-grant object is made at first use, for the registration form unless
// the account signed in through the login form.

#include <memory>
#include <optional>
#include <string>

#include "api/ApiConfiguration.h"
#include "api/AuthProtocol.h"
#include "api/OAuth2CodeGrant.h"

namespace korvex {

class OAuthService final : public AuthProtocol {
public:
    static constexpr std::string_view ClientId = "----";
    static constexpr std::string_view Scope = "offline_access";
    // The app's own redirect address, percent-encoded as the addresses carry it.
    static constexpr std::string_view AppRedirect = "korvexvpn://home";

    // Made from Networking.shared's configuration at first use unless one was installed.
    static std::shared_ptr<OAuthService> shared();
    static void setShared(std::shared_ptr<OAuthService> service);

    OAuthService(std::string authenticationHost, std::string whiteLabelRedirect, std::string releaseCode,
                 OAuth2CodeGrant::ClientProvider client);

    const OAuth2Settings& settings();
    const std::string& authorizeURL() const { return authorizeURL_; }
    const std::string& registerURL() const { return registerURL_; }

    std::optional<std::string> authorizationCode;

    std::shared_ptr<OAuth2CodeGrant> oauth() override;
    // The sign-in screen's client of its latest attempt: the redirect is checked against
    // the state it sent, and it keeps the tokens from then on.
    void setOAuth(std::shared_ptr<OAuth2CodeGrant> grant) { _oauth = std::move(grant); }
    void clearTokens() override;
    void refreshAccessToken(std::function<void(foundation::Expected<bool>)> completion) override;

private:
    OAuth2Settings settings_;
    std::string authorizeURL_;
    std::string registerURL_;
    OAuth2CodeGrant::ClientProvider client_;
    std::shared_ptr<OAuth2CodeGrant> _oauth;
};

}  // namespace korvex
