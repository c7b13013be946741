#pragma once

#include <QWidget>

namespace korvex {

// Paints a fixed green vertical gradient on its layer, when it has one, with its corner
// radius; the view keeps a single gradient however often it is drawn.
class CustomGradientView : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CustomGradientView)
    Q_PROPERTY(double cornerRadius READ cornerRadius WRITE setCornerRadius)

public:
    explicit CustomGradientView(QWidget* parent = nullptr);

    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double radius) { cornerRadius_ = radius; }

    void drawGradient();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double cornerRadius_ = 0;
};

}  // namespace korvex
