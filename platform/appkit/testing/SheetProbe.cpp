/*
 * Finds the sheet a test is looking at and clicks its buttons as a user would, so no test needs a
 * pointer to the sheet's own widgets.
 */
#include "appkit/testing/SheetProbe.h"

#include "appkit/Alert.h"

#include <QPushButton>

namespace appkit::testing {

Window* sheetOn(Window* window) {
    return window ? window->attachedSheet() : Window::appModalWindow();
}

bool pressButton(Window* window, const QString& title) {
    Window* sheet = sheetOn(window);
    if (!sheet) {
        return false;
    }
    // Disabled buttons are passed over, and the walk stops at the first match because its click
    // handler may close this sheet.
    for (auto* button : sheet->findChildren<QPushButton*>()) {
        if (button->text() == title && button->isEnabled()) {
            button->click();
            return true;
        }
    }
    return false;
}

bool pressAlertButton(Window* window, int index) {
    Alert* alert = Alert::forWindow(sheetOn(window));
    if (!alert || index < 0 || index >= static_cast<int>(alert->buttons().size())) {
        return false;
    }
    alert->buttons()[index]->click();
    return true;
}

}  // namespace appkit::testing
