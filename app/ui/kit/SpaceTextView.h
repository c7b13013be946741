#pragma once

#include <QLabel>

#include <optional>

namespace korvex {

// A label whose lines are spaced evenly once its spacing is set.
class SpaceTextView : public QLabel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SpaceTextView)
    Q_PROPERTY(double spaceBetweenLines READ spaceBetweenLines WRITE setSpaceBetweenLines)

public:
    explicit SpaceTextView(QWidget* parent = nullptr);

    double spaceBetweenLines() const { return spaceBetweenLines_; }
    void setSpaceBetweenLines(double space);
    // The plain text shown, with or without line spacing.
    QString stringValue() const { return stringValue_; }
    void setStringValue(const QString& text);
    // The spacing in force, none until the property is set.
    std::optional<double> appliedLineSpacing() const { return applied_; }

    void applyLineSpacing();

private:
    double spaceBetweenLines_ = 15.0;
    QString stringValue_;
    std::optional<double> applied_;
};

}  // namespace korvex
