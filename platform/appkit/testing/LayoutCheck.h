#pragma once

#include "appkit/Window.h"

#include <QImage>
#include <QString>
#include <QStringList>

namespace appkit::testing {

// What a user would see cut off in a window and the sheet attached to it: a visible view
// outside its parent, a single-line label whose text is wider than the label, wrapped text
// taller than its label or broken inside a word, a button or a sheet leaving the window.
// Each fault names the view by its object names from the window down.
QStringList layoutFaults(Window& window);

// The window as a user sees it: its content with the attached sheet drawn where it hangs.
QImage windowPicture(Window& window);

}  // namespace appkit::testing
