#pragma once

#include <QColor>
#include <QFrame>
#include <QPixmap>

namespace korvex {

// A layer-backed box painted with the named colour "BottomColor", corners of radius 12 and
// an optional soft shadow. Its own background colour is kept but never painted.
class CustomBoxView2 : public QFrame {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CustomBoxView2)
    Q_PROPERTY(QColor backgroundColor READ backgroundColor WRITE setBackgroundColor)
    Q_PROPERTY(QPixmap backgroundImagee READ backgroundImagee WRITE setBackgroundImagee)
    Q_PROPERTY(bool topCorners READ topCorners WRITE setTopCorners)
    Q_PROPERTY(bool bottomCorners READ bottomCorners WRITE setBottomCorners)
    Q_PROPERTY(bool leftCorners READ leftCorners WRITE setLeftCorners)
    Q_PROPERTY(bool isAddShadow READ isAddShadow WRITE setIsAddShadow)

public:
    static constexpr double radius = 12;

    explicit CustomBoxView2(QWidget* parent = nullptr);

    QColor backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(const QColor& color);
    QPixmap backgroundImagee() const { return backgroundImagee_; }
    void setBackgroundImagee(const QPixmap& image);
    bool topCorners() const { return topCorners_; }
    void setTopCorners(bool top);
    bool bottomCorners() const { return bottomCorners_; }
    void setBottomCorners(bool bottom);
    bool leftCorners() const { return leftCorners_; }
    void setLeftCorners(bool left);
    bool isAddShadow() const { return isAddShadow_; }
    void setIsAddShadow(bool add);

    void updateLayer();
    void addShadow();

private:
    QColor backgroundColor_;
    QPixmap backgroundImagee_;
    bool topCorners_ = true;
    bool bottomCorners_ = true;
    bool leftCorners_ = false;
    bool isAddShadow_ = false;
};

}  // namespace korvex
