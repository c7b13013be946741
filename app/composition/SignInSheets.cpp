/*
 * Shows the outcomes of a sign-in by building a temporary Alert per call and passing it the user,
 * preferences, tracker or support action that sheet needs. These are obtained at the moment of the
 * call, so the class holds no state between sheets. Sheets that may end in signing out get the
 * local logout function as a callback.
 */
#include "composition/SignInSheets.h"

#include "engine/ErrorSender.h"
#include "engine/Kelvo.h"
#include "engine/KorvexVPNService.h"
#include "foundation/EventTracker.h"
#include "foundation/PreservedPreferences.h"
#include "appkit/Strings.h"
#include "kit/Alert.h"
#include "kit/ExpiryPopupSource.h"
#include "kit/SupportLinks.h"

namespace korvex {

namespace {

// Its arguments are made when the callback runs, not when the sheet opens, so it works with the
// user and tracker current at that point.
void logout() {
    KorvexVPNService::logout(Kelvo::makeDefault(), User::makeStandard(), ErrorSender{}, EventTracker::makeDefault());
}

}  // namespace

void SignInSheets::showNoSubscription() { Alert().showNoSubscription(); }

void SignInSheets::showSessionEnded() {
    Alert().showMessage(appkit::Strings::localized("session.ended.alert.title"),
                        appkit::Strings::localized("session.ended.alert.message"));
}

void SignInSheets::showUserExpired() {
    Alert().showUserExpired(User::makeStandard(), PreservedPreferences::makeStandard(), ExpiryPopupSource::Login,
                            EventTracker::makeDefault(), &SupportLinks::liveChat);
}

void SignInSheets::showUserDisabled() {
    Alert().showUserDisabled(PreservedPreferences::makeStandard(), &SupportLinks::liveChat);
}

// The caller names the screen here, whereas the three failure sheets below always report Login.
void SignInSheets::showMigrationConsentFailed(AppScreen screen, std::function<void(bool)> completion) {
    Alert().showMigrationConsentFailed(screen, EventTracker::makeDefault(), logout, std::move(completion));
}

void SignInSheets::showUserInfoFailed(const foundation::Error& error) {
    Alert().showUserInfoFailed(AppScreen::Login, error, EventTracker::makeDefault(), {}, logout);
}

void SignInSheets::showVPNPasswordFailed(const foundation::Error& error) {
    Alert().showVPNPasswordFailed(AppScreen::Login, error, EventTracker::makeDefault(), {}, logout);
}

void SignInSheets::showImportTokenFailed(const foundation::Error& error) {
    Alert().showImportTokenFailed(AppScreen::Login, error, EventTracker::makeDefault(), logout);
}

}  // namespace korvex
