#pragma once

#include "appkit/Layer.h"

#include <QColor>
#include <QSizeF>

// The Qt properties of the look's parts, for the views that draw them: a view names the groups it
// draws, and moc reads these as it would the lines themselves.
#define KORVEX_LAYER_FILL_PROPERTY Q_PROPERTY(QColor backgroundColor READ backgroundColor WRITE setBackgroundColor)
#define KORVEX_LAYER_RADIUS_PROPERTY Q_PROPERTY(double cornerRadius READ cornerRadius WRITE setCornerRadius)
#define KORVEX_LAYER_CORNER_PROPERTIES                                  \
    Q_PROPERTY(bool topCorners READ topCorners WRITE setTopCorners) \
    Q_PROPERTY(bool bottomCorners READ bottomCorners WRITE setBottomCorners)
#define KORVEX_LAYER_LEFT_CORNERS_PROPERTY Q_PROPERTY(bool leftCorners READ leftCorners WRITE setLeftCorners)
#define KORVEX_LAYER_SHADOW_PROPERTIES                                                  \
    Q_PROPERTY(bool shouldAddShadow READ shouldAddShadow WRITE setShouldAddShadow) \
    Q_PROPERTY(QSizeF shadowOffset READ shadowOffset WRITE setShadowOffset)         \
    Q_PROPERTY(double shadowRadius READ shadowRadius WRITE setShadowRadius)         \
    Q_PROPERTY(QColor shadowColor READ shadowColor WRITE setShadowColor)

namespace korvex {

// The look the kit's layer-backed views keep, with the accessors their Qt properties name:
// fill, corner groups, border, shadow and alpha. A setter stores its value and tells the view
// which part changed; the view decides what of it reaches its layer. A view declares as
// properties only the parts it draws.
class LayerStyle {
public:
    enum class Part { Fill, Corners, Border, Shadow, Alpha };

    struct Look {
        QColor backgroundColor;  // invalid: none
        double cornerRadius = 0;
        bool topCorners = false;
        bool bottomCorners = false;
        bool leftCorners = false;  // kept, never drawn
        double borderWidth = 0;
        QColor borderColor = Qt::transparent;
        bool shouldAddShadow = false;
        QSizeF shadowOffset{0, 0};
        double shadowRadius = 5.0;
        QColor shadowColor = QColor::fromRgbF(0.1, 0.1, 0.1, 1.0);
        double alphaVal = 1.0;
    };

    QColor backgroundColor() const { return look_.backgroundColor; }
    void setBackgroundColor(const QColor& color) { change(look_.backgroundColor, color, Part::Fill); }
    double cornerRadius() const { return look_.cornerRadius; }
    void setCornerRadius(double radius) { change(look_.cornerRadius, radius, Part::Corners); }
    bool topCorners() const { return look_.topCorners; }
    void setTopCorners(bool top) { change(look_.topCorners, top, Part::Corners); }
    bool bottomCorners() const { return look_.bottomCorners; }
    void setBottomCorners(bool bottom) { change(look_.bottomCorners, bottom, Part::Corners); }
    bool leftCorners() const { return look_.leftCorners; }
    void setLeftCorners(bool left) { change(look_.leftCorners, left, Part::Corners); }
    double borderWidth() const { return look_.borderWidth; }
    void setBorderWidth(double width) { change(look_.borderWidth, width, Part::Border); }
    QColor borderColor() const { return look_.borderColor; }
    void setBorderColor(const QColor& color) { change(look_.borderColor, color, Part::Border); }
    double alphaVal() const { return look_.alphaVal; }
    void setAlphaVal(double alpha) { change(look_.alphaVal, alpha, Part::Alpha); }

    // The shadow is applied when switched on and again on each change of its shape while on;
    // switching it off leaves the layer's shadow as it is.
    bool shouldAddShadow() const { return look_.shouldAddShadow; }
    void setShouldAddShadow(bool add);
    QSizeF shadowOffset() const { return look_.shadowOffset; }
    void setShadowOffset(const QSizeF& offset);
    double shadowRadius() const { return look_.shadowRadius; }
    void setShadowRadius(double radius);
    QColor shadowColor() const { return look_.shadowColor; }
    void setShadowColor(const QColor& color);

protected:
    explicit LayerStyle(const Look& look) : look_(look) {}
    LayerStyle(const LayerStyle&) = delete;
    LayerStyle& operator=(const LayerStyle&) = delete;
    virtual ~LayerStyle() = default;

    virtual void styleChanged(Part part) = 0;

    // The corner flags onto layer at radius: both flags round bothMask; with neither, the
    // radius alone is set when radiusWithoutFlags, or nothing changes.
    void roundCorners(appkit::Layer& layer, double radius, unsigned bothMask, bool radiusWithoutFlags) const;
    // Fill, border and corners, as the container views draw them.
    void drawFillBorderAndCorners(appkit::Layer& layer, unsigned bothMask) const;
    appkit::Shadow shadow() const;

private:
    template <typename T>
    void change(T& field, const T& value, Part part) {
        field = value;
        styleChanged(part);
    }
    template <typename T>
    void changeShadowShape(T& field, const T& value) {
        field = value;
        if (look_.shouldAddShadow) styleChanged(Part::Shadow);
    }

    Look look_;
};

}  // namespace korvex
