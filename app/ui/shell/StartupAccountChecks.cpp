/*
 * Runs the launch checks and turns their outcome into an alert, the email migration prompt or a
 * completed login. run() passes a callback that leads to handle(), and an alert's retry leads back
 * to run(). The host and the model are copied along the way, so the caller need not keep its own
 * Host.
 */
#include "shell/StartupAccountChecks.h"

#include "engine/ErrorSender.h"
#include "engine/Kelvo.h"
#include "engine/KorvexVPNService.h"
#include "foundation/EventTracker.h"
#include "kit/Alert.h"

namespace korvex {

namespace {

// Takes no arguments, so it can serve as the alerts' logout action; the user and the services are
// fetched when it is called.
void logout() {
    KorvexVPNService::logout(Kelvo::makeDefault(), User::makeStandard(), ErrorSender{}, EventTracker::makeDefault());
}

}  // namespace

void StartupAccountChecks::run(Host host, User user, std::shared_ptr<UserAuthentication> authentication,
                               std::shared_ptr<LoginModel> model) {
    // Returns before setBusy, so the host is not left busy when no checks run.
    if (!user.loggedIn()) return;
    if (host.setBusy) host.setBusy(true);
    authentication->runAppLaunchChecks([host, model](UserAuthentication::AppLaunchCase result) {
        // A host that is gone does not even get setBusy(false). An empty alive function counts as
        // still there.
        if (host.alive && !host.alive()) return;
        // Signed out while the checks ran: nothing is left to show.
        if (!User::makeStandard().loggedIn()) {
            // handle() is skipped on this path, so the busy state has to end here.
            if (host.setBusy) host.setBusy(false);
            return;
        }
        handle(result, host, model);
    });
}

void StartupAccountChecks::handle(const UserAuthentication::AppLaunchCase& result, Host host,
                                  std::shared_ptr<LoginModel> model) {
    using Case = UserAuthentication::AppLaunchCase;
    if (host.setBusy) host.setBusy(false);
    // The alert may outlast the screen that asked, so alive is tested again. The user and the
    // authentication are fetched anew, which lets a retry see changes made since the first run.
    const auto retry = [host, model] {
        if (host.alive && !host.alive()) return;
        run(host, User::makeStandard(), UserAuthentication::makeDefault(), model);
    };
    const auto tracker = EventTracker::makeDefault();
    switch (result.kind) {
        case Case::UserInfoError:
            if (result.error) Alert().showUserInfoFailed(AppScreen::Dashboard, *result.error, tracker, retry, logout);
            return;
        case Case::VpnPasswordError: {
            // This case carries its details in loginError, not in error; without them nothing is
            // shown.
            if (!result.loginError) return;
            const auto& error = *result.loginError;
            if (error.kind == LoginError::UnableToDecryptPassword) {
                Alert().showVPNPasswordFailed(AppScreen::Login, error.toError(), tracker, retry, logout);
            } else if (error.kind == LoginError::UnableToFetchPassword && error.error) {
                // This one code means a migration prompt instead of an alert; any other fetch
                // error offers retry and logout.
                if (error.error->code == UserAuthentication::NotMigratedToEmailCode) {
                    model->promptEmailMigration(User::makeStandard(), UserAuthentication::makeDefault());
                } else {
                    Alert().showVPNPasswordFailed(AppScreen::Login, *error.error, tracker, retry, logout);
                }
            }
            return;
        }
        case Case::MigrateToFAError:
            // Unlike the other alerts, this one is given no retry action, only logout.
            if (result.error) Alert().showImportTokenFailed(AppScreen::Login, *result.error, tracker, logout);
            return;
        case Case::MigrateToEmailError:
        case Case::Authenticated:
        case Case::Payment:
            // All three outcomes finish the login, even MigrateToEmailError. The call goes to the
            // model's own authentication object, not the one that was passed to run().
            model->userAuthentication->completeLogin();
            return;
        case Case::NotLoggedIn:
        case Case::InvalidUserDetails:
            return;
    }
}

}  // namespace korvex
