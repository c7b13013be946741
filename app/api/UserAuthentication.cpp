/*
 * Runs web sign-in, VPN password retrieval and account migration over the services it is given.
 * Web sign-in goes from redirect to code, to encrypted tokens, to the profile, which is stored
 * before the caller hears of success. The password chain fetches an encrypted password, decrypts
 * it, and lets handleLoginResult save the account and post notices; e-mail migration reuses that
 * chain. Failures reach completions as values, and pending requests hold a shared pointer to this
 * object, so it has to be owned by a shared_ptr.
 */
#include "api/UserAuthentication.h"

#include <array>

#include "api/AppManager.h"
#include "api/Networking.h"
#include "api/OAuthService.h"
#include "api/ReplyDecoding.h"
#include "engine/KorvexVPNService.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RsaDecryption.h"
#include "foundation/URLComponents.h"

namespace korvex {

// The text under "password" is still encrypted here; handlePasswordResponse decrypts it.
UserAuthentication::PasswordResponseModel UserAuthentication::PasswordResponseModel::decode(const nlohmann::json& json) {
    return {decoding::required<std::string>(json, "password")};
}
std::span<const std::string_view> UserAuthentication::PasswordResponseModel::jsonKeys() {
    static constexpr std::array<std::string_view, 1> keys{"password"};
    return keys;
}

UserAuthentication::MigrateTokenResponseModel UserAuthentication::MigrateTokenResponseModel::decode(
    const nlohmann::json& json) {
    // The values fill the struct by position, and as both are strings a swapped order would still
    // compile.
    return {decoding::required<std::string>(json, "token"), decoding::required<std::string>(json, "refreshToken")};
}
std::span<const std::string_view> UserAuthentication::MigrateTokenResponseModel::jsonKeys() {
    static constexpr std::array<std::string_view, 2> keys{"token", "refreshToken"};
    return keys;
}

UserAuthentication::MigrateToEmailResponseModel UserAuthentication::MigrateToEmailResponseModel::decode(
    const nlohmann::json& json) {
    // Lets a reply that is not an object be reported under the model's name; the reader below
    // would name "migrated". An empty object is accepted, because the only key is optional.
    decoding::object(json, "MigrateToEmailResponseModel");
    return {decoding::optional<std::string>(json, "migrated")};
}
std::span<const std::string_view> UserAuthentication::MigrateToEmailResponseModel::jsonKeys() {
    static constexpr std::array<std::string_view, 1> keys{"migrated"};
    return keys;
}

// Inside the initialisers the names in parentheses are the parameters, which hide the members.
// Null alerts are replaced by the shared object of this moment, so an instance built before the UI
// installs its sheets keeps the silent ones.
UserAuthentication::UserAuthentication(std::shared_ptr<NetworkingProtocol> networkingManager,
                                       PreservedPreferences preference, User user, AppPreferences appPreference,
                                       EventTracker eventTracker, std::shared_ptr<Kelvo> kelvo, ErrorSender sentry,
                                       std::shared_ptr<AuthProtocol> auth, std::shared_ptr<SignInAlerts> alerts)
    : networkingManager(std::move(networkingManager)),
      preference(std::move(preference)),
      user(std::move(user)),
      appPreference(std::move(appPreference)),
      eventTracker(std::move(eventTracker)),
      kelvo(std::move(kelvo)),
      sentry(sentry),
      auth(std::move(auth)),
      alerts(alerts ? std::move(alerts) : SignInAlerts::shared()) {}

std::shared_ptr<UserAuthentication> UserAuthentication::makeDefault() {
    return KorvexVPNService::makeUserAuthentication(Networking::sharedPointer(), PreservedPreferences::makeStandard(),
                                                    User::makeStandard(), AppPreferences::makeStandard(),
                                                    EventTracker::makeDefault(), Kelvo::makeDefault(), ErrorSender{},
                                                    OAuthService::shared());
}

std::shared_ptr<UserAuthentication> KorvexVPNService::makeUserAuthentication(
    std::shared_ptr<NetworkingProtocol> networkingManager, PreservedPreferences preference, User user,
    AppPreferences appPreference, EventTracker eventTracker, std::shared_ptr<Kelvo> kelvo, ErrorSender sentry,
    std::shared_ptr<AuthProtocol> auth) {
    // Built with make_shared because the methods that send requests call shared_from_this, which
    // throws on an object no shared_ptr owns.
    return std::make_shared<UserAuthentication>(std::move(networkingManager), std::move(preference), std::move(user),
                                                std::move(appPreference), std::move(eventTracker), std::move(kelvo),
                                                sentry, std::move(auth));
}

// Web sign-in.

void UserAuthentication::handleAuthorizationCallback(const std::string& url, AuthenticationCompletion completion) {
    // Tracked before the redirect is checked, so a rejected callback is counted too.
    eventTracker.track(AnalyticsEvent::RouteWebLogin);
    // Only a redirect carrying the state of the sign-in this app started, and a code, is exchanged.
    auto code = auth->oauth()->handleRedirectURL(url);
    // The caller gets the fixed code CallbackRejected, with the original cause attached as the
    // underlying error.
    if (!code) {
        foundation::Error error(std::string(ErrorDomain), CallbackRejected, code.error().localizedDescription());
        error.withUnderlying(code.error());
        return completion({AuthenticationCase::UserInfoError, std::move(error)});
    }
    exchangeAuthorizationCode(*code, [self = shared_from_this(), completion](foundation::Expected<AuthToken> result) {
        self->handleAuthTokenResponse(std::move(result), completion);
    });
}

void UserAuthentication::exchangeAuthorizationCode(const std::string& code, ApiCompletion<AuthToken> completion) {
    // OAuth ties a code to the redirect URI it was issued for, so a different value here makes a
    // conforming server refuse the exchange.
    const auto redirect = Networking::shared().configuration().codeExchangeRedirectUri;
    nlohmann::json body{{"authorization_code", code}, {"realm", Realm}, {"redirect_uri", redirect}};
    networkingManager->post<AuthToken>(Endpoint::authToken, std::move(body), std::nullopt, std::move(completion));
}

void UserAuthentication::handleAuthTokenResponse(foundation::Expected<AuthToken> result,
                                                 AuthenticationCompletion completion) {
    if (!result) return completion({AuthenticationCase::UserInfoError, result.error()});
    const auto& configuration = Networking::shared().configuration();
    // Sign-in replies are encrypted under the same configured key and IV as refresh replies, so
    // changing those values affects both paths.
    auto object = result->decrypt({configuration.tokenKeyHex, configuration.tokenIvHex});
    if (!object) {
        foundation::Error error(std::string(ErrorDomain), TokenReplyUnreadable, "The sign-in reply could not be read.");
        error.withUnderlying(object.error());
        return completion({AuthenticationCase::UserInfoError, std::move(error)});
    }
    // Stored before the profile is requested. If that request then fails, the caller hears
    // UserInfoError and nothing in this chain takes the tokens back.
    AppManager::shared().saveTokens(*object, false);
    networkingManager->get<HttpResponseModel<ProfileResponseModel>>(
        Endpoint::UserInfo1, std::nullopt, std::nullopt, [self = shared_from_this(), completion](ProfileResult reply) {
            self->handleUserInfoResponse(std::move(reply), [completion](ProfileResult stored) {
                if (stored) completion({AuthenticationCase::SingleSubscription});
                else completion({AuthenticationCase::UserInfoError, stored.error()});
            });
        });
}

// Stores the profile before the completion runs, so the caller can rely on that order; a failure
// is passed on with nothing written. The store also has to come before the move, which gives the
// result away.
void UserAuthentication::handleUserInfoResponse(ProfileResult result, std::function<void(ProfileResult)> completion) {
    if (result) storeAccountProfile(result->body);
    completion(std::move(result));
}

void UserAuthentication::storeAccountProfile(const ProfileResponseModel& profile) {
    // The VPN username serves as both login name and username; clientName from the profile is not
    // stored.
    user.setLoginUsername(profile.vpnUsername);
    user.setEmail(profile.email);
    user.setUsername(profile.vpnUsername);
    user.setLoginMethod(std::string(rawValue(LoginMethod::Email)));
    // A profile without an id is stored as 0, the same as one that sends 0.
    user.setClientId(profile.client_id.value_or(0));
    // The gateway is reduced to its name, and the expiry reason stays empty because the profile
    // carries none. The status is kept as raw text and is only parsed in saveVPNAccount.
    VPNAccount account{.username = profile.vpnUsername,
                       .status = profile.status,
                       .billingCycle = profile.billingCycle,
                       .paymentGateway = profile.paymentGateway.name,
                       .expiryDate = profile.expiryDate,
                       .expiryReason = "",
                       .isSelected = false};
    // Hands over a list holding just this account. That list is what completeLogin and
    // migrateToEmail look at later.
    preference.setVpnAccounts(std::vector<VPNAccount>{account});
}

void UserAuthentication::completeLogin() {
    auto& center = foundation::NotificationCenter::defaultCenter();
    // The dashboard is asked for and the user marked as logged in before the checks below, so a
    // missing, expired or disabled subscription leads to an alert and not to a failed login.
    center.post(std::string(ShowDashboard), true);
    center.post(std::string(FetchNotifications));
    user.setLoggedIn(true);
    user.setIsUserNotMigratedToFA(false);
    // Both have to be missing: after a web sign-in the stored account list alone is enough to
    // pass. Returning here also skips the status check, so at most one alert is shown.
    if (!user.vpnUsername() && preference.vpnAccounts().empty()) return alerts->showNoSubscription();
    switch (user.status()) {
        case User::Status::Expired: return alerts->showUserExpired();
        case User::Status::Disabled: return alerts->showUserDisabled();
        default: return;
    }
}

// VPN password.

void UserAuthentication::fetchVPNPassword(const std::string& username, std::optional<std::string> loginVia,
                                          std::optional<std::string> method, PasswordCompletion completion) {
    nlohmann::json parameters{{"username", username}, {"device_type", "mac"}};
    // The username is captured as well as sent, because parameters is moved into the request and
    // failure tracking needs the name when the reply arrives.
    networkingManager->get<HttpResponseModel<PasswordResponseModel>>(
        Endpoint::Password, std::move(parameters), std::nullopt,
        [self = shared_from_this(), completion = std::move(completion), loginVia = std::move(loginVia), username,
         method = std::move(method)](foundation::Expected<HttpResponseModel<PasswordResponseModel>> result) {
            self->handlePasswordResponse(std::move(result), completion, loginVia, username, method);
        });
}

void UserAuthentication::handlePasswordResponse(foundation::Expected<HttpResponseModel<PasswordResponseModel>> result,
                                                const PasswordCompletion& completion,
                                                const std::optional<std::string>& loginVia, const std::string& username,
                                                const std::optional<std::string>& method) {
    if (!result) {
        const auto& error = result.error();
        // Only this code sets the flag. Other failures leave it as it was, and a decrypted
        // password clears it at the end of this method.
        if (error.code == NotMigratedToEmailCode) user.setIsUserNotMigratedToEmail(true);
        // Missing labels get defaults: the migration chain passes neither, so its failures are
        // tracked with login_via "login" and method "email".
        eventTracker.track(AnalyticsEvent::FailFetchAccountInfo,
                           EventProperties{{"login_via", loginVia.value_or("login")},
                                           {"username", username},
                                           {"method", method.value_or("email")},
                                           {"reason", error.localizedDescription()},
                                           {"code", error.code}});
        // The request error travels inside the LoginError, which lets resolveShouldMigrateToEmail
        // look at its code afterwards.
        return completion(std::unexpected(LoginError::unableToFetchPassword(error)));
    }
    // A password that arrives but cannot be decrypted gets its own error kind; it is not tracked
    // and leaves the migration flag alone.
    auto password = rsaDecrypt(result->body.secret);
    if (!password) {
        return completion(
            std::unexpected(LoginError::unableToDecryptPassword(password.error().toError().localizedDescription())));
    }
    // The caller's whole chain runs while the flag still holds its old value.
    auto keepAlive = shared_from_this();
    // keepAlive covers this call: the completion may drop the caller's reference, and the next
    // line still writes to a member.
    completion(std::move(*password));
    user.setIsUserNotMigratedToEmail(false);
}

void UserAuthentication::handleLoginResult(PasswordResult result, const VPNAccount& account,
                                           const PasswordCompletion& completion) {
    if (result) {
        // Account and credential are saved before the notices go out, so that observers are told
        // only after the new values are set. Both calls read the password by reference and so must
        // come before the result is moved below.
        saveVPNAccount(account, *result);
        setVPNCredential(account, *result);
        auto& center = foundation::NotificationCenter::defaultCenter();
        center.post(std::string(VPNAccountDidChangeNotification));
        center.post(std::string(PreferencesRefreshed));
    }
    // Runs for success and failure alike; a failure arrives here with nothing saved and nothing
    // posted.
    completion(std::move(result));
}

void UserAuthentication::saveVPNAccount(const VPNAccount& account, const std::string& password) {
    user.setVpnUsername(account.username);
    user.setVpnPassword(password);
    user.setBillingCycle(account.billingCycle);
    user.setPaymentGateway(account.paymentGateway);
    user.setExpiryDate(account.expiryDate);
    user.setExpiryReason(account.expiryReason);
    // A status text that is not recognised leaves the previous status in place, and completeLogin
    // then judges by that one.
    if (auto status = User::statusFromRaw(account.status)) user.setStatus(*status);
}

void UserAuthentication::setVPNCredential(const VPNAccount& account, const std::string& password) {
    // Without a manager the credential is skipped, but the user is still identified to the tracker
    // below.
    if (kelvo && kelvo->kelvoManager) kelvo->kelvoManager->setKelvoCredential(kelvosdk::KelvoCredential(account.username, password));
    // A missing uuid is sent as an empty string, and the last argument is true only for test group
    // B.
    eventTracker.identify(user.uuid().value_or(""), account.username,
                          preference.userTestGroup() == UserTestGroup::GroupB);
}

// Token import and e-mail migration.

void UserAuthentication::importToken(ApiCompletion<MigrateTokenResponseModel> completion) {
    // A missing uuid or username goes out as an empty string instead of stopping the import.
    nlohmann::json body{{"uuid", user.uuid().value_or("")},
                        {"username", user.vpnUsername().value_or("")},
                        {"token", appPreference.scopedApiToken(rawValue(AccessTokenScope::Authorization))}};
    networkingManager->post<MigrateTokenResponseModel>(
        Endpoint::MigrateToken, std::move(body), std::nullopt,
        [self = shared_from_this(), completion = std::move(completion)](foundation::Expected<MigrateTokenResponseModel> result) {
            // The refresh callback gets only a weak reference, so a pending refresh does not keep
            // this object alive. If the object is gone by then, just the tracking is skipped and
            // the completion still runs.
            std::weak_ptr<UserAuthentication> weak = self;
            if (!result) return completion(std::move(result));
            auto grant = self->auth->oauth();
            // The imported pair replaces the grant's tokens before the refresh starts; a failed
            // import has already returned and leaves the grant unchanged.
            grant->setAccessToken(result->token);
            grant->setRefreshToken(result->refreshToken);
            // Success is reported once the refreshed set is held by the client (and its keychain).
            self->auth->refreshAccessToken([weak, completion, reply = *result](foundation::Expected<bool> refreshed) {
                if (refreshed) return completion(reply);
                if (auto owner = weak.lock())
                    owner->trackFetchUserDetailsFailed(refreshed.error().localizedDescription(), refreshed.error().code,
                                                       "fa_already_logged_in", "refresh token");
                completion(foundation::fail(refreshed.error()));
            });
        });
}

void UserAuthentication::migrateToEmail(std::function<void(MigrateToEmailCase)> completion) {
    nlohmann::json body{{"uuid", user.uuid().value_or("")}};
    networkingManager->post<MigrateToEmailResponseModel>(
        Endpoint::MigrateToEmail, std::move(body), std::nullopt,
        [self = shared_from_this(), completion = std::move(completion)](foundation::Expected<MigrateToEmailResponseModel> result) {
            // An account that was migrated before counts as success and goes on to fetch its
            // password; any other error ends here.
            if (!result && result.error().code != AlreadyMigratedCode)
                return completion({MigrateToEmailCase::MigrateToEmailError, result.error()});
            auto matches = self->matchingVPNAccounts(self->preference.vpnAccounts());
            if (matches.empty()) return completion({MigrateToEmailCase::NoVPNAccount});
            // Copied out of the local list because the callbacks below still need the account
            // after this lambda has returned.
            auto account = matches.front();
            self->user.setVpnUsername(account.username);
            // The password runs through fetch, save and finish in that order. On success the
            // completion is called before handlePasswordResponse clears the not-migrated flag, so
            // code in the completion still sees the old flag.
            self->fetchVPNPassword(account.username, std::nullopt, std::nullopt,
                                   [self, account, completion](PasswordResult password) {
                                       self->handleLoginResult(std::move(password), account,
                                                               [self, completion](PasswordResult stored) {
                                                                   self->finishMigrateToEmail(std::move(stored), completion);
                                                               });
                                   });
        });
}

void UserAuthentication::finishMigrateToEmail(PasswordResult result,
                                              const std::function<void(MigrateToEmailCase)>& completion) {
    if (result) return completion({MigrateToEmailCase::MigrateToEmailSuccess});
    // The second slot holds request errors, such as a refused migration, and the third holds
    // password errors; here only the third is filled.
    completion({MigrateToEmailCase::MigrateToEmailError, std::nullopt, result.error()});
}

// Works out the migration state from a password attempt. A password means already migrated, a
// fetch error with NotMigratedToEmailCode means the user should migrate, and anything else is an
// error.
void UserAuthentication::resolveShouldMigrateToEmail(PasswordResult result,
                                                     std::function<void(ShouldMigrateToEmailCase)> completion) {
    if (result) return completion({ShouldMigrateToEmailCase::AlreadyMigratedToEmail});
    const auto& failure = result.error();
    // Both tests are needed, since the code can only be read when the LoginError carries a request
    // error. A decryption failure falls through to the last line, which passes the LoginError
    // itself.
    if (failure.kind == LoginError::UnableToFetchPassword && failure.error) {
        if (failure.error->code == NotMigratedToEmailCode)
            return completion({ShouldMigrateToEmailCase::ShouldMigrateToEmail});
        return completion({ShouldMigrateToEmailCase::MigrateToEmailError, failure.error});
    }
    completion({ShouldMigrateToEmailCase::MigrateToEmailError, std::nullopt, failure});
}

// Keeps the order of the input, so migrateToEmail takes the first match. Without a stored VPN
// username nothing matches and the result is empty, which is reported there as NoVPNAccount.
std::vector<VPNAccount> UserAuthentication::matchingVPNAccounts(const std::vector<VPNAccount>& accounts) const {
    std::vector<VPNAccount> kept;
    for (const auto& account : accounts) {
        auto name = user.vpnUsername();
        if (name && *name == account.username) kept.push_back(account);
    }
    return kept;
}

void UserAuthentication::showMigrationComplete() {
    BarNotification banner{.id = "MigrateToEmail",
                           .title = "Migration Complete",
                           .message = "You can use the app now. Check your email for further details",
                           .primaryButtonTitle = std::nullopt,
                           .secondaryButtonTitle = std::nullopt,
                           .closeable = true,
                           .color = BarNotification::Color::Green,
                           .isFromExpire = false};
    trackTopBarShown(banner);
    foundation::NotificationCenter::defaultCenter().post(std::string(BarNotification::ShowNotification), banner);
}

// Tracking.

void UserAuthentication::trackFetchUserDetailsFailed(const std::string& reason, std::int64_t errorCode,
                                                     const std::string& method, const std::string& action) {
    // importToken uses this when the refresh after an import fails, with method
    // "fa_already_logged_in" and action "refresh token".
    eventTracker.track(AnalyticsEvent::FailFetchUserDetails,
                       EventProperties{{"reason", reason}, {"error_code", errorCode}, {"method", method}, {"action", action}});
}

void UserAuthentication::trackRetryFetchUserDetails(const std::string& method, const std::string& action) {
    trackWithAction(method, action, "method", AnalyticsEvent::ClickRetryFetchUserDetails);
}

void UserAuthentication::trackMigrationPopupShown(const std::string& loginVia, const std::string& action) {
    trackWithAction(loginVia, action, "login_via", AnalyticsEvent::ViewMigrationPopup);
}

void UserAuthentication::trackMigrationProceed(const std::string& loginVia, const std::string& action) {
    trackWithAction(loginVia, action, "login_via", AnalyticsEvent::ProceedMigration);
}

void UserAuthentication::trackTopBarShown(const BarNotification& notification) {
    // Title and message are joined by one space into a single text, and a button without a title
    // is sent as an empty string, so those keys are present in each event.
    eventTracker.track(AnalyticsEvent::ViewTopbar,
                       EventProperties{{"message", notification.title + " " + notification.message},
                                       {"primary_cta_title", notification.primaryButtonTitle.value_or("")},
                                       {"secondary_cta_title", notification.secondaryButtonTitle.value_or("")},
                                       {"persistent", notification.closeable}});
}

// The value comes first and its key third. All three are strings, so a mixed-up call compiles:
// ("email", "retry", "method") sends method "email" and action "retry".
void UserAuthentication::trackWithAction(const std::string& value, const std::string& action, const std::string& key,
                                         AnalyticsEvent event) {
    eventTracker.track(event, EventProperties{{key, value}, {"action", action}});
}

}  // namespace korvex
