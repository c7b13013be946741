/*
 * Holds the process-wide OAuthService and supplies its code grant on demand. The constructor
 * prepares settings and two entry addresses, and oauth picks one of them when it first makes the
 * grant. Clearing and refreshing tokens both go through oauth, so they act on whichever grant is
 * current, including one installed with setOAuth.
 */
#include "api/OAuthService.h"

#include <mutex>

#include "api/AppManager.h"
#include "api/Networking.h"
#include "foundation/BundleConfiguration.h"
#include "foundation/UserDefaults.h"

namespace korvex {

namespace {

std::mutex serviceMutex;
std::shared_ptr<OAuthService> sharedService;

std::string address(const std::string& host, std::string_view form, const std::string& releaseCode) {
    return "https://" + host + "/oauth2/" + std::string(form) + "?env=" + releaseCode +
           "&client_id=----&response_type=code&redirect_uri=korvexvpn%3A%2F%2Fhome";
}

}  // namespace

std::shared_ptr<OAuthService> OAuthService::shared() {
    // The lock covers creation as well, so concurrent first calls get one object. std::mutex is
    // not recursive: nothing run while it is held may call shared() or setShared().
    std::lock_guard lock(serviceMutex);
    if (!sharedService) {
        const auto& configuration = Networking::shared().configuration();
        sharedService = std::make_shared<OAuthService>(
            configuration.authenticationHost, configuration.codeExchangeRedirectUri, BundleConfiguration::releaseCode(),
            [] { return Networking::shared().sharedClient(); });
    }
    return sharedService;
}

void OAuthService::setShared(std::shared_ptr<OAuthService> service) {
    std::lock_guard lock(serviceMutex);
    sharedService = std::move(service);
}

OAuthService::OAuthService(std::string authenticationHost, std::string whiteLabelRedirect, std::string releaseCode,
                           OAuth2CodeGrant::ClientProvider client)
    : authorizeURL_(address(authenticationHost, "authorize", releaseCode)),
      registerURL_(address(authenticationHost, "register", releaseCode)),
      client_(std::move(client)) {
    settings_.clientId = std::string(ClientId);
    settings_.clientSecret = "";
    settings_.tokenUri = "https://" + authenticationHost + "/oauth2/token";
    settings_.redirectUris = {std::move(whiteLabelRedirect)};
    settings_.scope = std::string(Scope);
    settings_.usePkce = true;
    settings_.keychain = true;
}

const OAuth2Settings& OAuthService::settings() { return settings_; }

// The login preference is read only when the grant is made. A later change has no effect while
// _oauth is set; after setOAuth(nullptr) the next call reads it again.
std::shared_ptr<OAuth2CodeGrant> OAuthService::oauth() {
    if (_oauth) return _oauth;
    const bool viaLogin = foundation::UserDefaults::standard().boolForKey("UserPreferences.authenticatedViaLogin");
    settings_.authorizeUri = viaLogin ? authorizeURL_ : registerURL_;
    _oauth = std::make_shared<OAuth2CodeGrant>(settings_, client_);
    return _oauth;
}

// When no grant exists yet, oauth() makes one first, so tokens left in the keychain by an earlier
// run are removed too.
void OAuthService::clearTokens() {
    oauth()->forgetTokens();
    AppManager::shared().clearTokens();
}

void OAuthService::refreshAccessToken(std::function<void(foundation::Expected<bool>)> completion) {
    // Set on every refresh because setOAuth may have installed a grant with the flag off.
    oauth()->clientConfig.secretInBody = true;
    // The reply's JSON is dropped, since the grant has already stored the tokens by the time this
    // runs.
    oauth()->doRefreshToken([completion = std::move(completion)](std::optional<nlohmann::json>,
                                                                  std::optional<foundation::Error> error) {
        if (error) return completion(foundation::fail(std::move(*error)));
        completion(true);
    });
}

}  // namespace korvex
