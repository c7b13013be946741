#pragma once

#include "kit/InsertionPointLineEdit.h"

namespace korvex {

// A text field with a coloured insertion point, applied once the app has a window.
class KVTextField : public InsertionPointLineEdit {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(KVTextField)
    Q_PROPERTY(QColor cursorColor READ cursorColor WRITE setCursorColor)

public:
    explicit KVTextField(QWidget* parent = nullptr);

    QColor cursorColor() const { return cursorColor_; }
    void setCursorColor(const QColor& color);
    void applyCursorColor();

private:
    QColor cursorColor_;
};

}  // namespace korvex
