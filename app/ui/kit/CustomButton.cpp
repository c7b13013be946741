#include "kit/CustomButton.h"

#include "appkit/Color.h"
#include "appkit/Layer.h"

namespace korvex {

CustomButton::CustomButton(QWidget* parent) : QPushButton(parent) {
    setFlat(true);
    appkit::Layer::of(*this);
}

void CustomButton::setBackgroundColor(const QColor& color) {
    backgroundColor_ = color;
    updateLayer();
}

void CustomButton::updateLayer() {
    appkit::Layer::of(*this).setBackgroundColor(backgroundColor_.isValid() ? std::optional<QColor>(backgroundColor_)
                                                                            : std::nullopt);
}

void CustomButton::setRoundCorners(bool round) {
    roundCorners_ = round;
    if (round) {
        appkit::Layer::of(*this).setCornerRadius(height() / 10.0);
    }
}

void CustomButton::setEnableGradient(bool enable) {
    enableGradient_ = enable;
    if (enable) {
        addGradient();
    }
}

void CustomButton::addGradient() {
    // The gradient spans a band twice the button's size centred on its origin, so it runs
    // from a tenth of the width before the left edge to nine tenths across. A view keeps one
    // gradient however often it is asked for, so repeated requests do not pile up layers.
    appkit::Gradient gradient;
    gradient.colors = {appkit::Color::rgb(0.02, 0.396, 0.98), appkit::Color::rgb(0.086, 0.686, 0.988)};
    gradient.locations = {0.0, 1.0};
    gradient.startPoint = {-0.1, 0.5};
    gradient.endPoint = {0.9, 0.5};
    appkit::Layer::of(*this).setGradient(gradient);
}

}  // namespace korvex
