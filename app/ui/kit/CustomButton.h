#pragma once

#include <QColor>
#include <QPushButton>

namespace korvex {

// A flat, layer-backed button with a background colour, corners rounded in proportion to
// its height and an optional blue gradient.
class CustomButton : public QPushButton {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CustomButton)
    Q_PROPERTY(QColor backgroundColor READ backgroundColor WRITE setBackgroundColor)
    Q_PROPERTY(bool roundCorners READ roundCorners WRITE setRoundCorners)
    Q_PROPERTY(bool enableGradient READ enableGradient WRITE setEnableGradient)

public:
    explicit CustomButton(QWidget* parent = nullptr);

    // An invalid colour is none.
    QColor backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(const QColor& color);
    bool roundCorners() const { return roundCorners_; }
    // True takes a tenth of the height at this moment as the corner radius.
    void setRoundCorners(bool round);
    bool enableGradient() const { return enableGradient_; }
    void setEnableGradient(bool enable);

    void addGradient();
    void updateLayer();

private:
    QColor backgroundColor_;
    bool roundCorners_ = false;
    bool enableGradient_ = false;
};

}  // namespace korvex
