/*
 * Registers the sign-in screen and the account picker through each controller's own registerScene.
 */
#include "account/SignInScreens.h"

#include "account/LoginViewController.h"
#include "account/SwitchAccountViewController.h"

namespace korvex {

void registerSignInScreens() {
    LoginViewController::registerScene();
    SwitchAccountViewController::registerScene();
}

}  // namespace korvex
