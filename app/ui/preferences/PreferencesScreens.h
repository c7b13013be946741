#pragma once

namespace korvex {

// The preferences window's opening segues and content, its Protocols and Advanced panes,
// and the main window's Preferences page.
void registerPreferencesScreens();

}  // namespace korvex
