/*
 * Implements the session part of KorvexVPNService as thin forwarding to VersionCheck and
 * SessionLogout, unwrapping the SDK manager or auth object those helpers take.
 */
#include "engine/KorvexVPNService.h"

#include "api/UserAuthentication.h"
#include "shell/SessionLogout.h"
#include "shell/VersionCheck.h"

namespace korvex {

void KorvexVPNService::handleVersionCheck(foundation::Expected<CheckUpdateVersionModel> result, bool silent,
                                          AppPreferences appPreferences, const VersionCompletion& completion) {
    VersionCheck::handleVersionCheck(std::move(result), silent, std::move(appPreferences), completion);
}

void KorvexVPNService::logout(const std::shared_ptr<Kelvo>& kelvo, User user, ErrorSender, EventTracker eventTracker) {
    // A null kelvo is passed on as a null manager instead of being dereferenced. The ErrorSender
    // parameter is unnamed and plays no part in the logout.
    SessionLogout::logout(kelvo ? kelvo->kelvoManager : nullptr, std::move(user), std::move(eventTracker));
}

void KorvexVPNService::disconnectAndLogout(int response, User user, EventTracker eventTracker) {
    // Takes the SDK's shared manager, as this entry point receives no Kelvo to get one from.
    SessionLogout::disconnectAndLogout(response, kelvosdk::KelvoManager::sharedInstance(), std::move(user),
                                       std::move(eventTracker));
}

void KorvexVPNService::clearSession(User user, const std::shared_ptr<UserAuthentication>& userAuthentication,
                                    EventTracker eventTracker) {
    SessionLogout::clearSession(user, eventTracker, userAuthentication ? userAuthentication->auth : nullptr);
}

}  // namespace korvex
