#pragma once

#include <QColor>
#include <QImage>
#include <QObject>
#include <QPointF>
#include <QSizeF>
#include <QVector>

#include <optional>

class QPainter;
class QPainterPath;
class QWidget;

namespace appkit {

// AppKit's masked-corner bits; y grows upwards there, so "max-Y" corners are the top ones.
enum CornerMask : unsigned {
    minXMinYCorner = 1,  // bottom left
    maxXMinYCorner = 2,  // bottom right
    minXMaxYCorner = 4,  // top left
    maxXMaxYCorner = 8,  // top right
    allCorners = 15,
};

struct Gradient {
    QVector<QColor> colors;
    QVector<qreal> locations;
    QPointF startPoint{0.5, 0.0};  // unit coordinates, y upwards
    QPointF endPoint{0.5, 1.0};
};

struct Shadow {
    QColor color{0, 0, 0, 85};
    QSizeF offset{0, -3};  // y upwards, as AppKit gives it
    qreal radius = 3;
};

// The painted backing of a widget: background, one gradient, contents image, border, rounded
// corners with a corner mask, and a shadow. It paints beneath the widget's own drawing.
class Layer final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Layer)
public:
    // The widget's layer, made on first use and owned by the widget.
    static Layer& of(QWidget& widget);
    static Layer* existing(const QWidget& widget);

    std::optional<QColor> backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(std::optional<QColor> color);
    qreal cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(qreal radius);
    unsigned maskedCorners() const { return maskedCorners_; }
    void setMaskedCorners(unsigned mask);
    qreal borderWidth() const { return borderWidth_; }
    void setBorderWidth(qreal width);
    QColor borderColor() const { return borderColor_; }
    void setBorderColor(const QColor& color);
    void setMasksToBounds(bool masks);
    bool masksToBounds() const { return masksToBounds_; }
    const std::optional<Gradient>& gradient() const { return gradient_; }
    void setGradient(std::optional<Gradient> gradient);
    void setContents(const QImage& image);
    const QImage& contents() const { return contents_; }
    // A shadow replaces the previous one; it takes the widget's graphics effect.
    void setShadow(std::optional<Shadow> shadow);
    const std::optional<Shadow>& shadow() const { return shadow_; }

    QPainterPath outline() const;
    void paint(QPainter& painter) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit Layer(QWidget& widget);
    void changed();

    QWidget& widget_;
    std::optional<QColor> backgroundColor_;
    qreal cornerRadius_ = 0;
    unsigned maskedCorners_ = allCorners;
    qreal borderWidth_ = 0;
    QColor borderColor_ = Qt::transparent;
    bool masksToBounds_ = false;
    std::optional<Gradient> gradient_;
    QImage contents_;
    std::optional<Shadow> shadow_;
};

}  // namespace appkit
