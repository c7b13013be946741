#include "locations/CustomSearchField.h"

namespace korvex {

CustomSearchField::CustomSearchField(QWidget* parent) : InsertionPointLineEdit(parent) {
    setClearButtonEnabled(true);
}

void CustomSearchField::focusInEvent(QFocusEvent* event) {
    if (onFocus) onFocus();
    setInsertionPointColor(Qt::white);
    InsertionPointLineEdit::focusInEvent(event);
}

void CustomSearchField::focusOutEvent(QFocusEvent* event) {
    if (onUnfocus) onUnfocus();
    InsertionPointLineEdit::focusOutEvent(event);
}

}  // namespace korvex
