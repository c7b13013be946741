#pragma once

#include <QColor>
#include <QPlainTextEdit>

#include <optional>

namespace korvex {

// The ticket message box: rounded, and showing a grey hint while it holds no text.
class PlaceholderTextView final : public QPlainTextEdit {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PlaceholderTextView)

public:
    struct Placeholder {
        QString text;
        QColor color;
    };

    explicit PlaceholderTextView(QWidget* parent = nullptr);

    const std::optional<Placeholder>& placeholderAttributedString() const { return placeholder_; }
    void setPlaceholderAttributedString(std::optional<Placeholder> placeholder);

private:
    std::optional<Placeholder> placeholder_;
};

}  // namespace korvex
