/*
 * Draws one of two pixmaps for the checked state, stretched over the fixed 40 by 22 box and faded
 * to 40 percent opacity when disabled.
 */
#include "kit/SwitchBox.h"

#include "appkit/Image.h"

#include <QPainter>

namespace korvex {

SwitchBox::SwitchBox(QWidget* parent) : QCheckBox(parent) {
    setFixedSize(width, height);
    setCursor(Qt::PointingHandCursor);
}

void SwitchBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!isEnabled()) painter.setOpacity(0.4);
    const QPixmap image = appkit::Image::named(isChecked() ? "toggle_switch_on" : "toggle_switch_off");
    painter.drawPixmap(rect(), image);
}

}  // namespace korvex
