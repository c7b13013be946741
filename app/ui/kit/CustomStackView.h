#pragma once

#include <QBoxLayout>
#include <QColor>
#include <QWidget>

namespace korvex {

// A layer-backed stack of views with a background, a border and rounded corner groups.
// With both corner flags it rounds all four corners.
class CustomStackView : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CustomStackView)
    Q_PROPERTY(QColor backgroundColor READ backgroundColor WRITE setBackgroundColor)
    Q_PROPERTY(double cornerRadius READ cornerRadius WRITE setCornerRadius)
    Q_PROPERTY(bool topCorners READ topCorners WRITE setTopCorners)
    Q_PROPERTY(bool bottomCorners READ bottomCorners WRITE setBottomCorners)
    Q_PROPERTY(bool leftCorners READ leftCorners WRITE setLeftCorners)
    Q_PROPERTY(double borderWidth READ borderWidth WRITE setBorderWidth)
    Q_PROPERTY(QColor borderColor READ borderColor WRITE setBorderColor)

public:
    explicit CustomStackView(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);

    void addArrangedSubview(QWidget* view);
    QBoxLayout& stack() { return *stack_; }

    QColor backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(const QColor& color);
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double radius);
    bool topCorners() const { return topCorners_; }
    void setTopCorners(bool top);
    bool bottomCorners() const { return bottomCorners_; }
    void setBottomCorners(bool bottom);
    bool leftCorners() const { return leftCorners_; }
    void setLeftCorners(bool left);
    double borderWidth() const { return borderWidth_; }
    void setBorderWidth(double width);
    QColor borderColor() const { return borderColor_; }
    void setBorderColor(const QColor& color);

    void updateLayer();

private:
    QBoxLayout* stack_;
    QColor backgroundColor_;
    double cornerRadius_ = 0;
    bool topCorners_ = false;
    bool bottomCorners_ = false;
    bool leftCorners_ = false;
    double borderWidth_ = 0;
    QColor borderColor_ = Qt::transparent;
};

}  // namespace korvex
