#pragma once

namespace korvex {

// Puts the profile, refer-a-friend and set-up-devices pages in the page registry.
void registerAccountPages();

}  // namespace korvex
