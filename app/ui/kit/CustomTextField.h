#pragma once

#include "kit/InsertionPointLineEdit.h"

#include <functional>

namespace korvex {

// A text field that tells its owner when it gains and loses focus, with a white insertion
// point while it has focus in a window.
class CustomTextField : public InsertionPointLineEdit {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CustomTextField)

public:
    explicit CustomTextField(QWidget* parent = nullptr);

    std::function<void()> onFocus = [] {};
    std::function<void()> onUnfocus = [] {};

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};

}  // namespace korvex
