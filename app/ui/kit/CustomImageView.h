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
    KORVEX_LAYER_SHADOW_PROPERTIES
    KORVEX_LAYER_RADIUS_PROPERTY
    KORVEX_LAYER_CORNER_PROPERTIES
    KORVEX_LAYER_LEFT_CORNERS_PROPERTY
    Q_PROPERTY(double borderWidth READ borderWidth WRITE setBorderWidth)

public:
    explicit CustomImageView(QWidget* parent = nullptr);

    void setImage(const QPixmap& image);
    void applyShadow();

protected:
    void styleChanged(Part part) override;
};

}  // namespace korvex
