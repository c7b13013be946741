#pragma once

#include <QColor>
#include <QWidget>

namespace korvex {

// A layer-backed container with a background, a border and rounded corner groups. With
// both corner flags it rounds only the top corners.
class CustomView : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CustomView)
    Q_PROPERTY(QColor backgroundColor READ backgroundColor WRITE setBackgroundColor)
    Q_PROPERTY(double cornerRadius READ cornerRadius WRITE setCornerRadius)
    Q_PROPERTY(bool topCorners READ topCorners WRITE setTopCorners)
    Q_PROPERTY(bool bottomCorners READ bottomCorners WRITE setBottomCorners)
    Q_PROPERTY(double borderWidth READ borderWidth WRITE setBorderWidth)
    Q_PROPERTY(QColor borderColor READ borderColor WRITE setBorderColor)

public:
    explicit CustomView(QWidget* parent = nullptr);

    // An invalid colour is none.
    QColor backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(const QColor& color);
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double radius);
    bool topCorners() const { return topCorners_; }
    void setTopCorners(bool top);
    bool bottomCorners() const { return bottomCorners_; }
    void setBottomCorners(bool bottom);
    double borderWidth() const { return borderWidth_; }
    void setBorderWidth(double width);
    QColor borderColor() const { return borderColor_; }
    void setBorderColor(const QColor& color);

    void updateLayer();

private:
    QColor backgroundColor_;
    double cornerRadius_ = 0;
    bool topCorners_ = false;
    bool bottomCorners_ = false;
    double borderWidth_ = 0;
    QColor borderColor_ = Qt::transparent;
};

}  // namespace korvex
