#pragma once

#include "foundation/VPNAccount.h"

#include <QString>

namespace korvex {

// How the VPN-account picker reports the user's choice or cancellation.
class AccountSelectionDelegate {
public:
    virtual ~AccountSelectionDelegate() = default;
    virtual void didSelectAccount(const VPNAccount& account) = 0;
    virtual void didCancelSelection() = 0;
};

// What a presenter sets on the picker; the picker's library is not linked by the shell,
// so the presenter reaches it through this face of the instantiated scene.
class AccountPicker {
public:
    virtual ~AccountPicker() = default;
    // The delegate presents the picker as a sheet, so it outlives it.
    virtual void setSelectionDelegate(AccountSelectionDelegate* delegate) = 0;
    virtual void setFetchAccountNotification(const QString& name) = 0;
};

}  // namespace korvex
