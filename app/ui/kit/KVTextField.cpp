/*
 * Stores a cursor colour and passes it to the base class only if it is valid and the app has a
 * window.
 */
#include "kit/KVTextField.h"

#include "appkit/Window.h"

namespace korvex {

KVTextField::KVTextField(QWidget* parent) : InsertionPointLineEdit(parent) {}

void KVTextField::setCursorColor(const QColor& color) {
    cursorColor_ = color;
    applyCursorColor();
}

// A colour set before the first window waits in cursorColor_ until this is called again.
void KVTextField::applyCursorColor() {
    if (!cursorColor_.isValid() || appkit::Window::windows().empty()) {
        return;
    }
    setInsertionPointColor(cursorColor_);
}

}  // namespace korvex
