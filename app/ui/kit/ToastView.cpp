/*
 * Styles a bubble and keeps its label centred through each resize. The label is created without a
 * parent and joins the bubble in setup(), which can be called again to change the text.
 */
#include "kit/ToastView.h"

#include "appkit/Layer.h"

#include <QLabel>

#include <algorithm>

namespace korvex {

ToastView::ToastView(QWidget* parent) : QWidget(parent), messageLabel_(new QLabel) {
    resize(0, 0);
}

void ToastView::setup(const QString& message) {
    auto& layer = appkit::Layer::of(*this);
    layer.setBackgroundColor(QColor::fromRgbF(0, 0, 0, 0.8));
    layer.setCornerRadius(10);
    messageLabel_->setText(message);
    messageLabel_->setTextInteractionFlags(Qt::NoTextInteraction);
    messageLabel_->setAlignment(Qt::AlignCenter);
    auto palette = messageLabel_->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    messageLabel_->setPalette(palette);
    QFont font = messageLabel_->font();
    font.setPixelSize(14);
    messageLabel_->setFont(font);
    messageLabel_->setParent(this);
    // Changing a widget's parent hides it, so it has to be shown again.
    messageLabel_->show();
    placeLabel();
}

void ToastView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeLabel();
}

void ToastView::placeLabel() {
    if (messageLabel_->parent() != this) {
        return;
    }
    // Centred, never closer than the margin to either side; a long message is cut short.
    const QSize wanted = messageLabel_->sizeHint();
    // In a bubble 200 wide, a 250 wide text is held to 180 at x 10. The inner max keeps the upper
    // bound from going below 0, which std::clamp does not allow.
    const int w = std::clamp(wanted.width(), 0, std::max(width() - 2 * margin, 0));
    const int h = wanted.height();
    messageLabel_->setGeometry((width() - w) / 2, (height() - h) / 2, w, h);
}

}  // namespace korvex
