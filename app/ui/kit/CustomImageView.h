#pragma once

#include "kit/LayerStyle.h"

#include <QLabel>
#include <QPixmap>

namespace korvex {

// A layer-backed image view with alpha, border and an optional shadow; its corners follow
// the corner properties as they stood when the shadow was last applied.
class CustomImageView : public QLabel, public LayerStyle {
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
    void applyShadow();

protected:
    void styleChanged(Part part) override;
};

}  // namespace korvex
