#pragma once

namespace korvex {

// Puts the notifications page in the page registry, as the Notifications tab.
void registerNotificationsPage();

}  // namespace korvex
