/*
 * Declares the object that runs sign-in and the small result types its asynchronous steps hand to
 * one another. A step takes a completion and reports through it, either with an expected value or
 * with a case struct whose kind picks the next branch and whose optional errors carry the cause.
 * At launch, runAppLaunchChecks enters at the token import, the password refresh or the account
 * check, and the run ends in an AppLaunchCase. The steps pass little directly: a flag or name that
 * one writes to user or preference decides what a later one does.
 */
#pragma once

// The sign-in operations: the web sign-in's code exchange and profile, the
// VPN password that becomes the SDK's credential, token import and e-mail
// migration, and the app-launch checks. It keeps no state of its own: every
// step reads and writes the stores it holds. Main queue only; continuations
// hold it weakly where a dropped object may silently end a run.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/AuthProtocol.h"
#include "api/AuthToken.h"
#include "api/HttpResponseModel.h"
#include "api/LoginError.h"
#include "api/NetworkingProtocol.h"
#include "api/ProfileResponseModel.h"
#include "api/SignInAlerts.h"
#include "engine/ErrorSender.h"
#include "engine/Kelvo.h"
#include "foundation/AppPreferences.h"
#include "foundation/EventTracker.h"
#include "foundation/PreservedPreferences.h"
#include "foundation/User.h"
#include "foundation/VPNAccount.h"

namespace korvex {

// The launch steps capture shared_from_this() in their callbacks, so an instance must already be
// owned by a shared_ptr when runAppLaunchChecks is called; otherwise the call throws
// std::bad_weak_ptr.
class UserAuthentication final : public std::enable_shared_from_this<UserAuthentication> {
public:
    using VPNAccount = korvex::VPNAccount;
    using PasswordResult = std::expected<std::string, LoginError>;
    using PasswordCompletion = std::function<void(PasswordResult)>;
    using ProfileResult = foundation::Expected<HttpResponseModel<ProfileResponseModel>>;

    static constexpr std::string_view Realm = "KorvexVPN";
    static constexpr std::string_view ShowDashboard = "ShowDashboard";
    static constexpr std::string_view FetchNotifications = "FetchNotifications";
    static constexpr std::string_view VPNAccountDidChangeNotification = "VPNAccountDidChangeNotification";
    static constexpr std::string_view PreferencesRefreshed = "PreferencesRefreshed";
    static constexpr std::int64_t NotMigratedToEmailCode = 1046;
    static constexpr std::int64_t AlreadyMigratedCode = 1422;
    static constexpr std::string_view ErrorDomain = "KorvexVPN.UserAuthentication";
    enum ErrorCode : std::int64_t { TokenReplyUnreadable = 1, CallbackRejected = 2 };

    struct PasswordResponseModel {
        std::string secret;
        // nlohmann::json, std::span and std::string_view reach this header only through the
        // headers it includes, so trimming those includes can break the decode and jsonKeys
        // declarations.
        static PasswordResponseModel decode(const nlohmann::json& json);
        static std::span<const std::string_view> jsonKeys();
    };
    struct MigrateTokenResponseModel {
        std::string token;
        std::string refreshToken;
        static MigrateTokenResponseModel decode(const nlohmann::json& json);
        static std::span<const std::string_view> jsonKeys();
    };
    struct MigrateToEmailResponseModel {
        // Optional, so a decoded reply can tell an absent value from a present but empty one.
        std::optional<std::string> migrated;
        static MigrateToEmailResponseModel decode(const nlohmann::json& json);
        static std::span<const std::string_view> jsonKeys();
    };

    struct AuthenticationCase {
        enum Kind { UserInfoError, AuthError, NoSubscription, SingleSubscription, MultipleSubscription };
        Kind kind;
        std::optional<foundation::Error> error{};
    };
    // A MigrateToEmailError must carry at least one of the two errors: refreshVPNPassword takes
    // error when it is set and otherwise dereferences loginError without a further test.
    struct MigrateToEmailCase {
        enum Kind { MigrateToEmailError, MigrateToEmailSuccess, NoVPNAccount };
        Kind kind;
        std::optional<foundation::Error> error{};
        std::optional<LoginError> loginError{};
    };
    // At launch only ShouldMigrateToEmail leads to the consent prompt. The other two kinds record
    // the migration flag and go on to resolveVPNAccount, so an error here does not end the run.
    struct ShouldMigrateToEmailCase {
        enum Kind { MigrateToEmailError, ShouldMigrateToEmail, AlreadyMigratedToEmail };
        Kind kind;
        std::optional<foundation::Error> error{};
        std::optional<LoginError> loginError{};
    };
    // In the launch steps UserInfoError, MigrateToFAError and MigrateToEmailError fill error,
    // while VpnPasswordError fills loginError. The remaining kinds are sent with neither, so a
    // receiver must look at kind before reading an error.
    struct AppLaunchCase {
        enum Kind {
            UserInfoError,
            VpnPasswordError,
            MigrateToFAError,
            MigrateToEmailError,
            Authenticated,
            Payment,
            NotLoggedIn,
            InvalidUserDetails
        };
        // The launch code fills these fields by position, as in {VpnPasswordError, std::nullopt,
        // stored.error()}. Changing their order means changing those initialisers too.
        Kind kind;
        std::optional<foundation::Error> error{};
        std::optional<LoginError> loginError{};
    };
    using AuthenticationCompletion = std::function<void(AuthenticationCase)>;
    using AppLaunchCompletion = std::function<void(AppLaunchCase)>;

    UserAuthentication(std::shared_ptr<NetworkingProtocol> networkingManager, PreservedPreferences preference,
                       User user, AppPreferences appPreference, EventTracker eventTracker,
                       std::shared_ptr<Kelvo> kelvo, ErrorSender sentry, std::shared_ptr<AuthProtocol> auth,
                       std::shared_ptr<SignInAlerts> alerts = nullptr);

    // Fresh stores over the standard defaults, the engine's default facade,
    // the shared client and the one OAuth service.
    static std::shared_ptr<UserAuthentication> makeDefault();

    // Web sign-in.
    void handleAuthorizationCallback(const std::string& url, AuthenticationCompletion completion);
    void exchangeAuthorizationCode(const std::string& code, ApiCompletion<AuthToken> completion);
    void handleAuthTokenResponse(foundation::Expected<AuthToken> result, AuthenticationCompletion completion);
    // fetchProfile reads preference.vpnAccounts() inside this completion, so the profile's account
    // has to be stored before the completion is called; otherwise the run would report Payment for
    // a user who has an account.
    void handleUserInfoResponse(ProfileResult result, std::function<void(ProfileResult)> completion);
    void storeAccountProfile(const ProfileResponseModel& profile);
    void completeLogin();

    // VPN password.
    void fetchVPNPassword(const std::string& username, std::optional<std::string> loginVia,
                          std::optional<std::string> method, PasswordCompletion completion);
    void handlePasswordResponse(foundation::Expected<HttpResponseModel<PasswordResponseModel>> result,
                                const PasswordCompletion& completion, const std::optional<std::string>& loginVia,
                                const std::string& username, const std::optional<std::string>& method);
    // The result handed to completion is what fetchPasswordFor goes by: a value becomes
    // Authenticated, an error becomes VpnPasswordError.
    void handleLoginResult(PasswordResult result, const VPNAccount& account, const PasswordCompletion& completion);
    void saveVPNAccount(const VPNAccount& account, const std::string& password);
    void setVPNCredential(const VPNAccount& account, const std::string& password);

    // Token import and e-mail migration.
    void importToken(ApiCompletion<MigrateTokenResponseModel> completion);
    void migrateToEmail(std::function<void(MigrateToEmailCase)> completion);
    // Takes the outcome of a password request as its evidence, errors included, so callers pass
    // the result on whole instead of unwrapping it first.
    void resolveShouldMigrateToEmail(PasswordResult result, std::function<void(ShouldMigrateToEmailCase)> completion);
    // Order matters to the caller: resolveVPNAccount uses the first match and treats an empty
    // result as InvalidUserDetails.
    std::vector<VPNAccount> matchingVPNAccounts(const std::vector<VPNAccount>& accounts) const;
    void showMigrationComplete();

    // App-launch checks. runAppLaunchChecks is the sign-in screen's start of a
    // run for a signed-in user: the token import while it is pending, else the
    // account check or the password refresh.
    void runAppLaunchChecks(AppLaunchCompletion completion);
    void handleTokenImport(foundation::Expected<MigrateTokenResponseModel> result, AppLaunchCompletion completion);
    void refreshVPNPassword(AppLaunchCompletion completion);
    void resolveVPNAccount(AppLaunchCompletion completion);

    // Tracking.
    void trackFetchUserDetailsFailed(const std::string& reason, std::int64_t errorCode, const std::string& method,
                                     const std::string& action);
    void trackRetryFetchUserDetails(const std::string& method, const std::string& action);
    void trackMigrationPopupShown(const std::string& loginVia, const std::string& action);
    void trackMigrationProceed(const std::string& loginVia, const std::string& action);
    void trackTopBarShown(const BarNotification& notification);
    void trackWithAction(const std::string& value, const std::string& action, const std::string& key,
                         AnalyticsEvent event);

    std::shared_ptr<NetworkingProtocol> networkingManager;
    PreservedPreferences preference;
    // Carries the launch state between callbacks: the two not-migrated flags, the VPN username and
    // the stored password are tested here to choose each next step.
    User user;
    AppPreferences appPreference;
    EventTracker eventTracker;
    std::shared_ptr<Kelvo> kelvo;
    ErrorSender sentry;
    std::shared_ptr<AuthProtocol> auth;
    // May be null after construction, but refreshVPNPassword calls through it when consent is
    // needed, so it must be set before a launch run that can reach that prompt.
    std::shared_ptr<SignInAlerts> alerts;

private:
    void fetchPasswordFor(const VPNAccount& account, AppLaunchCompletion completion);
    void fetchProfile(AppLaunchCompletion completion);
    void finishMigrateToEmail(PasswordResult result, const std::function<void(MigrateToEmailCase)>& completion);
    bool hasStoredPassword() const;
};

}  // namespace korvex
