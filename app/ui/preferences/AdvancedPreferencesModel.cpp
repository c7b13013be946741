/*
 * Wires the page's model to the standard stores and engine, and reads the VPN status, which is 0
 * when there is no engine or manager.
 */
#include "preferences/AdvancedPreferencesModel.h"

#include "kelvosdk/KelvoManager.h"

namespace korvex {

AdvancedPreferencesModel AdvancedPreferencesModel::makeDefault() {
    return {AppPreferences::makeStandard(), PreservedPreferences::makeStandard(), Kelvo::makeDefault(),
            EventTracker::makeDefault()};
}

std::int64_t AdvancedPreferencesModel::vpnStatus() const {
    return kelvo && kelvo->kelvoManager ? kelvo->kelvoManager->getCurrentVPNStatus() : 0;
}

foundation::DispatchQueue& AdvancedPreferencesModel::installQueue() {
    // One queue for the whole process, created on first use.
    static foundation::DispatchQueue queue("KorvexVPN.helperInstall");
    return queue;
}

}  // namespace korvex
