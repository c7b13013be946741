// The sign-in view and the VPN-account picker inside the real main window.

#include "WholeWindowLayoutFixture.h"

#include "account/LoginViewController.h"
#include "account/SignInScreens.h"
#include "api/LoginModel.h"

namespace korvex::test {
namespace {

using SignInLayoutTest = WholeWindowLayoutFixture;

// The user is signed out and the accounts are stored before the controller is made, so both are in
// place when it starts. The picker gets one account of each status: active, expired and disabled.
TEST_F(SignInLayoutTest, TheSignInViewAndThePickerFitTheWindow) {
    registerSignInScreens();
    User::makeStandard().setLoggedIn(false);
    PreservedPreferences::makeStandard().setVpnAccounts(std::vector<VPNAccount>{
        {.username = "first_user", .status = "active", .billingCycle = "monthly", .paymentGateway = "stripe",
         .expiryDate = "2030-01-01", .expiryReason = ""},
        {.username = "second_user", .status = "expired", .billingCycle = "monthly", .paymentGateway = "stripe",
         .expiryDate = "2024-01-01", .expiryReason = ""},
        {.username = "third_user", .status = "disabled", .billingCycle = "monthly", .paymentGateway = "stripe",
         .expiryDate = "2024-01-01", .expiryReason = ""}});
    auto* screen = new LoginViewController(LoginModel::makeDefault());
    // Takes the place of the main view controller, so appMain() and home() cannot be used from
    // here on; check() and endSheets() need only the window.
    window().setContentViewController(screen);
    // Half a second past the splash, so the view beneath it is what gets checked.
    advance(LoginViewController::splashDuration + 0.5);
    settle();
    ASSERT_FALSE(screen->isSplashShowing());
    check("signin-view");
    screen->presentSwitchAccount();
    settle();
    check("signin-picker");
    endSheets();
}

}  // namespace
}  // namespace korvex::test
