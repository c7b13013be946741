/*
 * Binds three tabs to factories in the page registry, so registering builds no controller; each
 * factory call returns a new object, made without a parent, for its caller to own.
 */
#include "account/AccountPages.h"

#include "account/ProfileViewController.h"
#include "account/ReferFriendViewController.h"
#include "account/SetupDevicesController.h"
#include "shell/PageRegistry.h"

namespace korvex {

void registerAccountPages() {
    using Tab = PageRegistry::Tab;
    PageRegistry::registerPage(Tab::Profile, [] { return new ProfileViewController; });
    PageRegistry::registerPage(Tab::ReferFriend, [] { return new ReferFriendViewController; });
    PageRegistry::registerPage(Tab::SetupOtherDevices, [] { return new SetupDevicesController; });
}

}  // namespace korvex
