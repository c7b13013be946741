#pragma once

// The start-up account checks of a signed-in user (token import, account and VPN-password
// refresh) and what each outcome shows. Run once per launch: by the start-up scene when
// it opens on the signed-in tab, or by the sign-in screen when that appears instead.

#include "api/LoginModel.h"
#include "api/UserAuthentication.h"
#include "foundation/User.h"

#include <functional>
#include <memory>

namespace korvex {

class StartupAccountChecks final {
public:
    // Busy while the checks run; false again when they answer. Nothing is shown once
    // `alive` answers false (the screen that asked is gone).
    struct Host {
        std::function<void(bool busy)> setBusy;
        std::function<bool()> alive;
    };

    // Nothing while nobody is signed in.
    static void run(Host host, User user, std::shared_ptr<UserAuthentication> authentication,
                    std::shared_ptr<LoginModel> model);
    static void handle(const UserAuthentication::AppLaunchCase& result, Host host,
                       std::shared_ptr<LoginModel> model);
};

}  // namespace korvex
