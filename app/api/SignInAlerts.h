#pragma once

// The sheets and the notification bar that the sign-in flows show, as an
// interface the UI fills in. The composition root installs the UI's; until
// then nothing is shown.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/BarNotification.h"
#include "foundation/Error.h"
#include "foundation/User.h"

namespace korvex {

class SignInAlerts {
public:
    virtual ~SignInAlerts() = default;

    static std::shared_ptr<SignInAlerts> shared();
    static void setShared(std::shared_ptr<SignInAlerts> alerts);

    virtual void showNoSubscription() = 0;
    virtual void showUserExpired() = 0;
    virtual void showUserDisabled() = 0;
    // The consent sheet: "Proceed" calls back with false; "Logout" runs the
    // logout sequence and calls back with true.
    virtual void showMigrationConsentFailed(AppScreen screen, std::function<void(bool logout)> completion) = 0;
    virtual void showUserInfoFailed(const foundation::Error& error) = 0;
    virtual void showVPNPasswordFailed(const foundation::Error& error) = 0;
    virtual void showImportTokenFailed(const foundation::Error& error) = 0;
};

}  // namespace korvex
