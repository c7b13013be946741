/*
 * Implements a line edit that reports focus changes through two hooks and styles its caret and
 * placeholder.
 */
#include "locations/CustomSearchField.h"

#include "appkit/Color.h"
#include "appkit/Strings.h"

namespace korvex {

CustomSearchField::CustomSearchField(QWidget* parent) : InsertionPointLineEdit(parent) {
    setClearButtonEnabled(true);
}

void CustomSearchField::focusInEvent(QFocusEvent* event) {
    // The hook runs before the base class handles the event. The check covers an owner that
    // assigned an empty function.
    if (onFocus) onFocus();
    setInsertionPointColor(Qt::white);
    InsertionPointLineEdit::focusInEvent(event);
}

void CustomSearchField::focusOutEvent(QFocusEvent* event) {
    if (onUnfocus) onUnfocus();
    InsertionPointLineEdit::focusOutEvent(event);
}

void CustomSearchField::setTextIfChanged(const QString& text) {
    if (this->text() != text) setText(text);
}

void CustomSearchField::showSearchPlaceholder() {
    setPlaceholderText(appkit::Strings::localized("Search"));
    auto colours = palette();
    // The fractions come to about 82, 106 and 131 of 255, the #526a83 of the search icon.
    colours.setColor(QPalette::PlaceholderText, appkit::Color::rgb(0.322, 0.416, 0.514));
    setPalette(colours);
}

}  // namespace korvex
