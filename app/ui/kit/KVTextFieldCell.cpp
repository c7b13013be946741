/*
 * Keeps a line edit's placeholder colour, passing a valid one on to the field's palette, and works
 * out the centred rectangle for its text.
 */
#include "kit/KVTextFieldCell.h"

#include <QLineEdit>

namespace korvex {

KVTextFieldCell::KVTextFieldCell(QLineEdit& field) : QObject(&field), field_(field) {}

void KVTextFieldCell::setPlaceholderTextColor(const QColor& color) {
    placeholderTextColor_ = color;
    if (color.isValid()) {
        applyPlaceholderColor();
    }
}

void KVTextFieldCell::applyPlaceholderColor() {
    // Works on a copy of the field's palette, so its other colours stay as they are.
    auto palette = field_.palette();
    palette.setColor(QPalette::PlaceholderText, placeholderTextColor_);
    field_.setPalette(palette);
}

QRectF KVTextFieldCell::drawingRect(const QRectF& base, double contentHeight) {
    const double d = base.height() - contentHeight;
    if (d <= 0) {
        return base;
    }
    // A base 30 high with content 20 high leaves d = 10, so the result starts 5 lower.
    return QRectF(base.x(), base.y() + d / 2, base.width(), contentHeight);
}

}  // namespace korvex
