/*
 * Puts a two-colour gradient, the corner radius and clipping on the view's layer from within
 * painting. A radius stored by setCornerRadius therefore takes effect at the next paint, which the
 * setter itself does not request.
 */
#include "kit/CustomGradientView.h"

#include "appkit/Color.h"
#include "appkit/Layer.h"

namespace korvex {

CustomGradientView::CustomGradientView(QWidget* parent) : QWidget(parent) {}

void CustomGradientView::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    drawGradient();
}

void CustomGradientView::drawGradient() {
    // May be null, unlike the reference from Layer::of(); the view then paints as a plain widget.
    auto* layer = appkit::Layer::existing(*this);
    if (!layer) {
        return;
    }
    // Only changes are written back: every write asks for another draw.
    if (!layer->gradient()) {
        appkit::Gradient gradient;
        gradient.colors = {appkit::Color::rgb(0.27, 0.78, 0.66), appkit::Color::rgb(0.22, 0.75, 0.75)};
        gradient.locations = {0.0, 1.0};
        // Both points share x = 0.5, so the colour changes along y only.
        gradient.startPoint = {0.5, 1.0};
        gradient.endPoint = {0.5, 0.0};
        layer->setGradient(gradient);
    }
    if (layer->cornerRadius() != cornerRadius_) {
        layer->setCornerRadius(cornerRadius_);
    }
    if (!layer->masksToBounds()) {
        layer->setMasksToBounds(true);
    }
}

}  // namespace korvex
