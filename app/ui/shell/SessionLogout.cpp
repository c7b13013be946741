/*
 * Signs the user out. logout() closes the preferences windows, then clears the session at once or,
 * while the VPN is busy, asks in a sheet whose answer goes to disconnectAndLogout(). Both ways end
 * in clearSession() with the shared OAuth service.
 */
#include "shell/SessionLogout.h"

#include "api/AppManager.h"
#include "api/OAuthService.h"
#include "appkit/Alert.h"
#include "appkit/Strings.h"
#include "appkit/UserNotificationCenter.h"
#include "appkit/Window.h"
#include "kelvosdk/KelvoManager.h"
#include "kit/Alert.h"

namespace korvex {

namespace {
// Without a manager the status counts as 0, which is not busy, so logout() goes ahead without
// asking.
bool busy(const std::shared_ptr<kelvosdk::KelvoManager>& manager) {
    const std::int64_t status = manager ? manager->getCurrentVPNStatus() : 0;
    return status == 2 || status == 3;
}
}  // namespace

void SessionLogout::closePreferencesWindows() {
    for (appkit::Window* window : appkit::Window::windows())
        if (window->objectName() == QLatin1String(preferencesWindowName)) window->close();
}

void SessionLogout::logout(const std::shared_ptr<kelvosdk::KelvoManager>& kelvoManager, User user,
                           EventTracker eventTracker) {
    closePreferencesWindows();
    if (!busy(kelvoManager)) {
        clearSession(user, eventTracker, OAuthService::shared());
        return;
    }
    auto alert = appkit::Alert::make();
    // The order of the buttons matters: disconnectAndLogout() takes the first one added as
    // consent.
    alert->addButtonWithTitle(appkit::Strings::localized("logout.connected.alert.primary.button"));
    alert->addButtonWithTitle(appkit::Strings::localized("logout.connected.alert.secondary.button"));
    alert->setMessageText(appkit::Strings::localized("logout.connected.alert.title"));
    alert->setInformativeText(appkit::Strings::localized("logout.connected.alert.message"));
    // The lambda holds its own copies, because the sheet may be answered after logout() has
    // returned; the shared pointer also keeps the manager alive until then.
    alert->beginSheetModal(Alert::firstAppWindow(), [kelvoManager, user, eventTracker](int response) {
        disconnectAndLogout(response, kelvoManager, user, eventTracker);
    });
}

void SessionLogout::disconnectAndLogout(int response, const std::shared_ptr<kelvosdk::KelvoManager>& kelvoManager,
                                        User user, EventTracker eventTracker) {
    // Any other answer leaves the connection and the session as they are, though the preferences
    // windows are already closed.
    if (response != appkit::alertFirstButtonReturn) {
        return;
    }
    // Cleared before the disconnect, so code that reads the flag while the connection goes down
    // already finds it false.
    AppManager::shared().lastVPNStateConnected = false;
    if (kelvoManager) {
        kelvoManager->disconnectVPN();
    }
    // Runs with or without a manager, and no result of disconnectVPN() is looked at first.
    clearSession(user, eventTracker, OAuthService::shared());
}

void SessionLogout::clearSession(User& user, const EventTracker& eventTracker,
                                 const std::shared_ptr<AuthProtocol>& auth) {
    // Blanks the web-session tokens and deletes their persisted copies, so a restart does
    // not restore a signed-out session.
    if (auth) {
        auth->clearTokens();
    } else {
        // Reached when no service is passed, which is the header's default for auth.
        AppManager::shared().clearTokens();
    }
    user.clearAccountData();
    if (const auto& analytics = eventTracker.mixpanel()) {
        analytics->reset({});
        // Super properties are attached to each event Mixpanel tracks, so those of the old account
        // must not carry over to the next.
        analytics->clearSuperProperties();
    }
    // A connection banner of the signed-out account must not stay on screen.
    appkit::UserNotificationCenter::current().removeAllDeliveredNotifications();
}

}  // namespace korvex
