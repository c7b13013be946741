#pragma once

#include "kit/InsertionPointLineEdit.h"

#include <functional>

namespace korvex {

// A search field with focus hooks and a white insertion point while focused.
// Both hooks do nothing until the owning screen sets them.
class CustomSearchField final : public InsertionPointLineEdit {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CustomSearchField)
public:
    explicit CustomSearchField(QWidget* parent = nullptr);

    std::function<void()> onFocus = [] {};
    std::function<void()> onUnfocus = [] {};

    // Replaces the text only when it differs, so an unchanged text keeps its caret.
    void setTextIfChanged(const QString& text);
    // The localised "Search" placeholder in the screens' muted blue.
    void showSearchPlaceholder();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};

}  // namespace korvex
