#pragma once

namespace appkit {
class ViewController;
}

namespace korvex {

// The confirmation flow that resets the account's settings, shared by the General and
// Advanced panes. While a connection is up or being made it only warns; otherwise the
// confirmation attaches to the controller's window (the first app window without one).
void clearPreferences(appkit::ViewController* controller = nullptr);

}  // namespace korvex
