/*
 * Runs the owner's focus callbacks ahead of the line edit's own focus handling.
 */
#include "kit/CustomTextField.h"

namespace korvex {

CustomTextField::CustomTextField(QWidget* parent) : InsertionPointLineEdit(parent) {}

void CustomTextField::focusInEvent(QFocusEvent* event) {
    // An owner may assign an empty function, and calling one would throw.
    if (onFocus) {
        onFocus();
    }
    // A field that is itself a top-level window has window() equal to this and keeps its colour.
    if (window() != this) {
        setInsertionPointColor(Qt::white);
    }
    InsertionPointLineEdit::focusInEvent(event);
}

void CustomTextField::focusOutEvent(QFocusEvent* event) {
    if (onUnfocus) {
        onUnfocus();
    }
    InsertionPointLineEdit::focusOutEvent(event);
}

}  // namespace korvex
