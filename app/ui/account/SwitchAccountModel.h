#pragma once

#include "api/NetworkingProtocol.h"
#include "api/UserAuthentication.h"
#include "foundation/PreservedPreferences.h"
#include "foundation/User.h"
#include "foundation/VPNAccount.h"

#include <memory>
#include <optional>
#include <vector>

namespace korvex {

// The VPN accounts of the signed-in login, as the picker shows them, and the last choice.
// The list is read from the store once and held, so the selection mark set on it stays
// (the stored form does not keep the mark).
class SwitchAccountModel final {
public:
    SwitchAccountModel(VPNAccount selectedAccount, PreservedPreferences preference, User userPreference,
                       std::shared_ptr<NetworkingProtocol> networkingManager,
                       std::shared_ptr<UserAuthentication> userAuthentication);
    static std::unique_ptr<SwitchAccountModel> makeDefault();

    const std::vector<VPNAccount>& userAccounts() const { return accounts_; }
    // Stores the list and shows it.
    void setUserAccounts(std::vector<VPNAccount> accounts);
    // Reads the stored list again, dropping the marks.
    void reload();
    // Marks the account at the row as the only selected one; false for a row out of range.
    bool markSelected(std::size_t row);
    // The stored VPN user name: the account in use.
    std::optional<std::string> currentUsername() const { return userPreference.vpnUsername(); }

    VPNAccount selectedAccount;
    PreservedPreferences preference;
    User userPreference;
    std::shared_ptr<NetworkingProtocol> networkingManager;
    std::shared_ptr<UserAuthentication> userAuthentication;

private:
    std::vector<VPNAccount> accounts_;
};

}  // namespace korvex
