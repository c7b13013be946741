#pragma once

#include "appkit/Window.h"

#include <QString>

namespace appkit::testing {

// The sheet a test is looking at: the one attached to the window, else the
// application-modal one when no window is given.
Window* sheetOn(Window* window);
// Presses the button with this title on that sheet; false when there is none.
bool pressButton(Window* window, const QString& title);
// Presses the n-th button added to the alert on that sheet (0 answers 1000).
bool pressAlertButton(Window* window, int index);

}  // namespace appkit::testing
