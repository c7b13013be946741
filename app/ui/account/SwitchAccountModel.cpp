/*
 * Keeps a working list of VPN accounts in memory beside the preferences it is read from.
 * Construction and reload fill the list from the store, setUserAccounts writes both, and
 * markSelected touches only the list in memory.
 */
#include "account/SwitchAccountModel.h"

#include "engine/KorvexVPNService.h"

namespace korvex {

SwitchAccountModel::SwitchAccountModel(VPNAccount selected, PreservedPreferences preference_, User user,
                                       std::shared_ptr<NetworkingProtocol> networking,
                                       std::shared_ptr<UserAuthentication> authentication)
    : selectedAccount(std::move(selected)),
      preference(std::move(preference_)),
      userPreference(std::move(user)),
      networkingManager(std::move(networking)),
      userAuthentication(std::move(authentication)) {
    reload();
}

std::unique_ptr<SwitchAccountModel> SwitchAccountModel::makeDefault() {
    return std::make_unique<SwitchAccountModel>(VPNAccount{}, PreservedPreferences::makeStandard(),
                                                User::makeStandard(), KorvexVPNService::sharedNetworking(),
                                                UserAuthentication::makeDefault());
}

void SwitchAccountModel::setUserAccounts(std::vector<VPNAccount> accounts) {
    // The store is written before the list is moved from; the other order would store a moved-from
    // vector.
    preference.setVpnAccounts(accounts);
    accounts_ = std::move(accounts);
}

void SwitchAccountModel::reload() { accounts_ = preference.vpnAccounts(); }

bool SwitchAccountModel::markSelected(std::size_t row) {
    // Checking the row before clearing the marks leaves the earlier selection intact when the row
    // is out of range.
    if (row >= accounts_.size()) return false;
    for (auto& account : accounts_) account.isSelected = false;
    accounts_[row].isSelected = true;
    return true;
}

}  // namespace korvex
