/*
 * Carries out the launch checks as a chain of callbacks ending in one AppLaunchCase. A pending
 * token import comes first; after it, or without it, the run either resolves the account at once
 * or first probes whether the user must move to e-mail sign-in. These paths meet in
 * resolveVPNAccount, which reports the user as authenticated or fetches the missing password or
 * profile. Migration flags are written to user before the run goes on or stops, so a later run can
 * repeat a step that did not succeed. The callbacks hold a strong self, which keeps the object
 * alive while a request is pending.
 */
#include "api/UserAuthentication.h"

namespace korvex {

// Tests presence only, so a stored empty string counts as a password.
bool UserAuthentication::hasStoredPassword() const { return user.vpnPassword().has_value(); }

void UserAuthentication::runAppLaunchChecks(AppLaunchCompletion completion) {
    if (user.isUserNotMigratedToFA()) {
        eventTracker.track(AnalyticsEvent::RequestSwapToken);
        auto self = shared_from_this();
        return importToken([self, completion](foundation::Expected<MigrateTokenResponseModel> result) {
            self->handleTokenImport(std::move(result), completion);
        });
    }
    // A stored password is not enough on its own: while the e-mail flag is set, the refresh path
    // must run so that its probe can settle the question.
    if (hasStoredPassword() && !user.isUserNotMigratedToEmail()) return resolveVPNAccount(std::move(completion));
    refreshVPNPassword(std::move(completion));
}

void UserAuthentication::handleTokenImport(foundation::Expected<MigrateTokenResponseModel> result,
                                           AppLaunchCompletion completion) {
    if (!result) {
        // The flag stays true, so the next run starts with the import again; this one stops before
        // any password request.
        user.setIsUserNotMigratedToFA(true);
        return completion({AppLaunchCase::MigrateToFAError, result.error()});
    }
    user.setIsUserNotMigratedToFA(false);
    // Repeats the choice made in runAppLaunchChecks, which returned early to start the import and
    // never reached it.
    if (hasStoredPassword() && !user.isUserNotMigratedToEmail()) return resolveVPNAccount(std::move(completion));
    refreshVPNPassword(std::move(completion));
}

void UserAuthentication::refreshVPNPassword(AppLaunchCompletion completion) {
    auto username = user.vpnUsername();
    auto uuid = user.uuid();
    // Without both values there is no probe, and resolveVPNAccount decides from what is stored.
    if (!username || !uuid) return resolveVPNAccount(std::move(completion));
    auto self = shared_from_this();
    fetchVPNPassword(*username, std::nullopt, std::nullopt, [self, completion](PasswordResult probe) {
        self->resolveShouldMigrateToEmail(std::move(probe), [self, completion](ShouldMigrateToEmailCase answer) {
            switch (answer.kind) {
                case ShouldMigrateToEmailCase::AlreadyMigratedToEmail:
                    self->user.setIsUserNotMigratedToEmail(false);
                    return self->resolveVPNAccount(completion);
                case ShouldMigrateToEmailCase::MigrateToEmailError:
                    // An unsettled answer leaves the flag set, so the next run probes again even
                    // if a password is stored by then.
                    self->user.setIsUserNotMigratedToEmail(true);
                    return self->resolveVPNAccount(completion);
                case ShouldMigrateToEmailCase::ShouldMigrateToEmail:
                    break;
            }
            self->alerts->showMigrationConsentFailed(AppScreen::Dashboard, [self, completion](bool logout) {
                // After "Logout" the account is gone: nobody is signed in again.
                if (logout) return completion({AppLaunchCase::NotLoggedIn});
                self->migrateToEmail([self, completion](MigrateToEmailCase migration) {
                    switch (migration.kind) {
                        case MigrateToEmailCase::MigrateToEmailSuccess:
                            self->user.setIsUserNotMigratedToEmail(false);
                            self->showMigrationComplete();
                            return self->resolveVPNAccount(completion);
                        case MigrateToEmailCase::NoVPNAccount:
                            self->user.setIsUserNotMigratedToEmail(true);
                            return self->resolveVPNAccount(completion);
                        case MigrateToEmailCase::MigrateToEmailError:
                            self->user.setIsUserNotMigratedToEmail(true);
                            return completion({AppLaunchCase::MigrateToEmailError,
                                               migration.error ? migration.error
                                                               : std::optional(migration.loginError->toError())});
                    }
                });
            });
        });
    });
}

// The order of tests picks the work: a username without a password needs a password request, and
// neither a username nor accounts needs the profile. Other states complete at once, with no
// request.
void UserAuthentication::resolveVPNAccount(AppLaunchCompletion completion) {
    if (user.vpnUsername() && !hasStoredPassword()) {
        auto candidates = matchingVPNAccounts(preference.vpnAccounts());
        if (candidates.empty()) return completion({AppLaunchCase::InvalidUserDetails});
        return fetchPasswordFor(candidates.front(), std::move(completion));
    }
    if (!user.vpnUsername() && preference.vpnAccounts().empty()) return fetchProfile(std::move(completion));
    completion({AppLaunchCase::Authenticated});
}

void UserAuthentication::fetchPasswordFor(const VPNAccount& account, AppLaunchCompletion completion) {
    // Set before the request, so the username is already in place when handleLoginResult receives
    // the password.
    user.setVpnUsername(account.username);
    auto self = shared_from_this();
    // account is captured by value because the reference points into a vector local to the caller,
    // which is gone before the reply arrives.
    fetchVPNPassword(account.username, std::nullopt, std::nullopt, [self, account, completion](PasswordResult password) {
        self->handleLoginResult(std::move(password), account, [completion](PasswordResult stored) {
            if (stored) return completion({AppLaunchCase::Authenticated});
            completion({AppLaunchCase::VpnPasswordError, std::nullopt, stored.error()});
        });
    });
}

void UserAuthentication::fetchProfile(AppLaunchCompletion completion) {
    auto self = shared_from_this();
    networkingManager->get<HttpResponseModel<ProfileResponseModel>>(
        Endpoint::UserInfo1, std::nullopt, std::nullopt, [self, completion](ProfileResult reply) {
            self->handleUserInfoResponse(std::move(reply), [self, completion](ProfileResult stored) {
                if (!stored) return completion({AppLaunchCase::UserInfoError, stored.error()});
                auto accounts = self->preference.vpnAccounts();
                // The profile loaded but left no account to ask a password for, which is reported
                // as Payment and not as an error.
                if (accounts.empty()) return completion({AppLaunchCase::Payment});
                // The profile stored its account: go on with it rather than leave the screen waiting.
                self->fetchPasswordFor(accounts.front(), completion);
            });
        });
}

}  // namespace korvex
