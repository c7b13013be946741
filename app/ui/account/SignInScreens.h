#pragma once

namespace korvex {

// The sign-in screen as the start-up scene's sign-in tab, and the VPN-account picker.
void registerSignInScreens();

}  // namespace korvex
