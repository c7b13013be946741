#pragma once

#include "kit/LayerStyle.h"

#include <QWidget>

namespace korvex {

// A layer-backed container with a background, a border and rounded corner groups. With
// both corner flags it rounds only the top corners.
class CustomView : public QWidget, public LayerStyle {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CustomView)
    KORVEX_LAYER_FILL_PROPERTY
    KORVEX_LAYER_RADIUS_PROPERTY
    KORVEX_LAYER_CORNER_PROPERTIES
    Q_PROPERTY(double borderWidth READ borderWidth WRITE setBorderWidth)
    Q_PROPERTY(QColor borderColor READ borderColor WRITE setBorderColor)

public:
    explicit CustomView(QWidget* parent = nullptr);

    void updateLayer();

protected:
    // bothMask: the corners both flags together round.
    CustomView(QWidget* parent, unsigned bothMask);
    void styleChanged(Part part) override;

private:
    unsigned bothMask_;
};

}  // namespace korvex
