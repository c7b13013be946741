#pragma once

#include <QColor>
#include <QLabel>
#include <QPixmap>
#include <QSizeF>

namespace korvex {

// A layer-backed image view with alpha, border and an optional shadow; its corners follow
// the corner properties as they stood when the shadow was last applied.
class CustomImageView : public QLabel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CustomImageView)
    Q_PROPERTY(double alphaVal READ alphaVal WRITE setAlphaVal)
    Q_PROPERTY(bool shouldAddShadow READ shouldAddShadow WRITE setShouldAddShadow)
    Q_PROPERTY(QSizeF shadowOffset READ shadowOffset WRITE setShadowOffset)
    Q_PROPERTY(double shadowRadius READ shadowRadius WRITE setShadowRadius)
    Q_PROPERTY(double cornerRadius READ cornerRadius WRITE setCornerRadius)
    Q_PROPERTY(bool topCorners READ topCorners WRITE setTopCorners)
    Q_PROPERTY(bool bottomCorners READ bottomCorners WRITE setBottomCorners)
    Q_PROPERTY(bool leftCorners READ leftCorners WRITE setLeftCorners)
    Q_PROPERTY(QColor shadowColor READ shadowColor WRITE setShadowColor)
    Q_PROPERTY(double borderWidth READ borderWidth WRITE setBorderWidth)

public:
    explicit CustomImageView(QWidget* parent = nullptr);

    void setImage(const QPixmap& image);

    double alphaVal() const { return alphaVal_; }
    void setAlphaVal(double alpha);
    bool shouldAddShadow() const { return shouldAddShadow_; }
    void setShouldAddShadow(bool add);
    QSizeF shadowOffset() const { return shadowOffset_; }
    void setShadowOffset(const QSizeF& offset);
    double shadowRadius() const { return shadowRadius_; }
    void setShadowRadius(double radius);
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double radius);
    bool topCorners() const { return topCorners_; }
    void setTopCorners(bool top);
    bool bottomCorners() const { return bottomCorners_; }
    void setBottomCorners(bool bottom);
    bool leftCorners() const { return leftCorners_; }
    void setLeftCorners(bool left);
    QColor shadowColor() const { return shadowColor_; }
    void setShadowColor(const QColor& color);
    double borderWidth() const { return borderWidth_; }
    void setBorderWidth(double width);

    void applyShadow();

private:
    void shadowPropertyChanged();

    double alphaVal_ = 1.0;
    bool shouldAddShadow_ = false;
    QSizeF shadowOffset_{0, 0};
    double shadowRadius_ = 5.0;
    double cornerRadius_ = 30.0;
    bool topCorners_ = true;
    bool bottomCorners_ = true;
    bool leftCorners_ = false;
    QColor shadowColor_ = QColor::fromRgbF(0.1, 0.1, 0.1, 1.0);
    double borderWidth_ = 5.0;
};

}  // namespace korvex
