#pragma once

#include "kit/LayerStyle.h"

#include <QFrame>
#include <QPixmap>

namespace korvex {

// A layer-backed box painted with the named colour "BottomColor", corners of radius 12 and
// an optional soft shadow. Its own background colour is kept but never painted.
class CustomBoxView2 : public QFrame, public LayerStyle {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CustomBoxView2)
    KORVEX_LAYER_FILL_PROPERTY
    Q_PROPERTY(QPixmap backgroundImagee READ backgroundImagee WRITE setBackgroundImagee)
    KORVEX_LAYER_CORNER_PROPERTIES
    KORVEX_LAYER_LEFT_CORNERS_PROPERTY
    Q_PROPERTY(bool isAddShadow READ isAddShadow WRITE setIsAddShadow)

public:
    static constexpr double radius = 12;

    explicit CustomBoxView2(QWidget* parent = nullptr);

    QPixmap backgroundImagee() const { return backgroundImagee_; }
    void setBackgroundImagee(const QPixmap& image);
    bool isAddShadow() const { return shouldAddShadow(); }
    void setIsAddShadow(bool add) { setShouldAddShadow(add); }

    void updateLayer();
    void addShadow();

protected:
    void styleChanged(Part part) override;

private:
    QPixmap backgroundImagee_;
};

}  // namespace korvex
