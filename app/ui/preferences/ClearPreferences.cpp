/*
 * Chooses between a warning and the confirmation by the current VPN status; the reset itself is
 * left to the alert.
 */
#include "preferences/ClearPreferences.h"

#include "appkit/ViewController.h"
#include "foundation/PreservedPreferences.h"
#include "kelvosdk/KelvoManager.h"
#include "kit/Alert.h"

namespace korvex {

void clearPreferences(appkit::ViewController* controller) {
    const auto manager = kelvosdk::KelvoManager::sharedInstance();
    // No manager counts as status 0, so the confirmation is offered.
    const auto status = manager ? manager->getCurrentVPNStatus() : 0;
    if (status == 2 || status == 3) {
        Alert().showClearPreferencesWhileConnected();
        return;
    }
    // An unloaded controller is not asked for its window.
    appkit::Window* window = controller && controller->isViewLoaded() ? controller->window() : nullptr;
    Alert().confirmClearPreferences(PreservedPreferences::makeStandard(), window ? window : Alert::firstAppWindow());
}

}  // namespace korvex
