/*
 * Keeps the look of a widget as plain values and paints it from an event filter, ahead of the
 * widget's own paint code. Apart from setShadow, the setters store a value and call changed(),
 * which renews or clears the widget's mask and asks for a repaint. Filling, border and mask share
 * the shape from outline(), so they stay in step when the widget is resized. The shadow takes
 * another path: a graphics effect that Qt draws.
 */
#include "appkit/Layer.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

namespace appkit {

namespace {

constexpr const char* layerProperty = "appkit.layer";

// Turns y-up unit coordinates into Qt's y-down ones: (0.5, 0) in a 100 by 40 rect at the origin
// becomes (50, 40), the middle of the bottom edge.
QPointF toWidget(const QPointF& unit, const QRectF& rect) {
    return {rect.left() + unit.x() * rect.width(), rect.bottom() - unit.y() * rect.height()};
}

}  // namespace

Layer& Layer::of(QWidget& widget) {
    if (auto* layer = existing(widget)) {
        return *layer;
    }
    // The widget is the parent and deletes the layer; the property is just how existing() finds it
    // again.
    auto* layer = new Layer(widget);
    widget.setProperty(layerProperty, QVariant::fromValue(static_cast<QObject*>(layer)));
    return *layer;
}

Layer* Layer::existing(const QWidget& widget) {
    // Without the property the variant yields a null pointer, and the cast passes that on.
    return qobject_cast<Layer*>(widget.property(layerProperty).value<QObject*>());
}

Layer::Layer(QWidget& widget) : QObject(&widget), widget_(widget) {
    widget_.installEventFilter(this);
}

void Layer::setBackgroundColor(std::optional<QColor> color) {
    backgroundColor_ = color;
    changed();
}

void Layer::setCornerRadius(qreal radius) {
    cornerRadius_ = radius;
    changed();
}

void Layer::setMaskedCorners(unsigned mask) {
    // Bits outside the four corners are dropped.
    maskedCorners_ = mask & allCorners;
    changed();
}

void Layer::setBorderWidth(qreal width) {
    borderWidth_ = width;
    changed();
}

void Layer::setBorderColor(const QColor& color) {
    borderColor_ = color;
    changed();
}

void Layer::setMasksToBounds(bool masks) {
    masksToBounds_ = masks;
    changed();
}

void Layer::setGradient(std::optional<Gradient> gradient) {
    gradient_ = std::move(gradient);
    changed();
}

void Layer::setContents(const QImage& image) {
    contents_ = image;
    changed();
}

void Layer::setShadow(std::optional<Shadow> shadow) {
    shadow_ = shadow;
    if (!shadow_) {
        // Another kind of effect set on the widget stays when the shadow is cleared.
        if (qobject_cast<QGraphicsDropShadowEffect*>(widget_.graphicsEffect())) {
            widget_.setGraphicsEffect(nullptr);
        }
        return;
    }
    auto* effect = new QGraphicsDropShadowEffect;
    effect->setColor(shadow_->color);
    // The default radius of 3 gives a blur of 6, and its y-up offset of -3 becomes 3 pixels
    // downwards.
    effect->setBlurRadius(shadow_->radius * 2);
    effect->setOffset(shadow_->offset.width(), -shadow_->offset.height());
    widget_.setGraphicsEffect(effect);
}

QPainterPath Layer::outline() const {
    const QRectF r = widget_.rect();
    // Half the shorter side is the limit, so opposite arcs can't overlap: radius 50 on a 100 by 20
    // widget becomes 10.
    const qreal radius = std::min({cornerRadius_, r.width() / 2, r.height() / 2});
    QPainterPath path;
    if (radius <= 0) {
        path.addRect(r);
        return path;
    }
    const auto rr = [&](unsigned bit) { return (maskedCorners_ & bit) ? radius : 0.0; };
    const qreal tl = rr(minXMaxYCorner), tr = rr(maxXMaxYCorner);
    const qreal bl = rr(minXMinYCorner), br = rr(maxXMinYCorner);
    path.moveTo(r.left() + tl, r.top());
    path.lineTo(r.right() - tr, r.top());
    // Qt measures angles counterclockwise from three o'clock, so -90 sweeps clockwise, the
    // direction the whole path runs. Square corners skip their arc.
    if (tr > 0) path.arcTo(r.right() - 2 * tr, r.top(), 2 * tr, 2 * tr, 90, -90);
    path.lineTo(r.right(), r.bottom() - br);
    if (br > 0) path.arcTo(r.right() - 2 * br, r.bottom() - 2 * br, 2 * br, 2 * br, 0, -90);
    path.lineTo(r.left() + bl, r.bottom());
    if (bl > 0) path.arcTo(r.left(), r.bottom() - 2 * bl, 2 * bl, 2 * bl, 270, -90);
    path.lineTo(r.left(), r.top() + tl);
    if (tl > 0) path.arcTo(r.left(), r.top(), 2 * tl, 2 * tl, 180, -90);
    path.closeSubpath();
    return path;
}

void Layer::paint(QPainter& painter) const {
    const QRectF r = widget_.rect();
    const QPainterPath path = outline();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipPath(path);
    if (backgroundColor_) {
        painter.fillPath(path, *backgroundColor_);
    }
    if (gradient_ && !gradient_->colors.isEmpty()) {
        QLinearGradient fill(toWidget(gradient_->startPoint, r), toWidget(gradient_->endPoint, r));
        const auto n = gradient_->colors.size();
        for (qsizetype i = 0; i < n; ++i) {
            // Colours without a location are spread by index: three colours and no locations land
            // at 0, 0.5 and 1. The test on n avoids dividing by zero for a single colour.
            const qreal at = i < gradient_->locations.size() ? gradient_->locations[i]
                                                             : (n > 1 ? qreal(i) / (n - 1) : 0);
            fill.setColorAt(std::clamp(at, 0.0, 1.0), gradient_->colors[i]);
        }
        painter.fillPath(path, fill);
    }
    if (!contents_.isNull()) {
        painter.drawImage(r, contents_);
    }
    if (borderWidth_ > 0 && borderColor_.alpha() > 0) {
        // AppKit draws the border inside the bounds.
        QPen pen(borderColor_, borderWidth_ * 2);
        // The stroke is centred on the outline and the clip removes its outer half, hence the
        // doubled pen: width 1 strokes 2 and leaves 1.
        painter.strokePath(path, pen);
    }
    painter.restore();
}

bool Layer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &widget_) {
        if (event->type() == QEvent::Paint) {
            // This painter must end before the event goes on, as a widget takes one active painter
            // at a time.
            QPainter painter(&widget_);
            paint(painter);
        } else if (event->type() == QEvent::Resize && masksToBounds_) {
            // The mask was cut for the old size and would crop or miss the new area.
            changed();
        }
    }
    return QObject::eventFilter(watched, event);
}

void Layer::changed() {
    if (masksToBounds_) {
        widget_.setMask(QRegion(outline().toFillPolygon().toPolygon()));
    } else if (!widget_.mask().isEmpty()) {
        widget_.clearMask();
    }
    widget_.update();
}

}  // namespace appkit
