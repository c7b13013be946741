/*
 * Draws a button whose selection shows in its layer's fill and border and in its title colour.
 * select() gives a whole group its looks: it sets each button's current colour and border, then
 * updateLayer() carries the colour to the layer and picks a title colour to match. The selected
 * and deselected colours are only stored by their setters.
 */
#include "kit/SupportButton.h"

#include "appkit/Layer.h"

namespace korvex {

SupportButton::SupportButton(QWidget* parent) : SupportButton(QString(), parent) {}

SupportButton::SupportButton(const QString& title, QWidget* parent) : QPushButton(title, parent) {
    setFlat(true);
    // No deselected colour can be set yet, so a new button starts out transparent.
    setCurrentColor(deselectedColor_.value_or(Qt::transparent));
}

void SupportButton::setSelectedColor(std::optional<QColor> color) {
    selectedColor_ = color;
    // The new colour does not reach the layer here; it is taken up the next time select() picks
    // this button.
    update();
}

void SupportButton::setDeselectedColor(std::optional<QColor> color) {
    deselectedColor_ = color;
    update();
}

void SupportButton::setRoundCorners(bool roundCorners) {
    roundCorners_ = roundCorners;
    if (roundCorners) {
        // Uses the radius stored at this moment. setRound() only stores its value, so it has to be
        // called before this method to have an effect.
        appkit::Layer::of(*this).setCornerRadius(round_);
    }
}

void SupportButton::setCurrentColor(const QColor& color) {
    currentColor_ = color;
    updateLayer();
}

void SupportButton::applyDeselectedLook() {
    auto& layer = appkit::Layer::of(*this);
    layer.setBorderWidth(1.0);
    layer.setBorderColor(QColor::fromRgbF(0.272F, 0.293F, 0.483F, 1.0F));
}

void SupportButton::applySelectedLook() {
    auto& layer = appkit::Layer::of(*this);
    layer.setBorderWidth(0);
    layer.setBorderColor(Qt::transparent);
}

void SupportButton::updateLayer() {
    appkit::Layer::of(*this).setBackgroundColor(currentColor_);
    // The selected fill is a fixed light colour in either appearance: its title is drawn dark
    // on it, the window's own text colour elsewhere.
    const bool lightFill = currentColor_.alphaF() > 0.5 && currentColor_.lightness() > 160;
    // Both conditions must hold: opaque white, with lightness 255, gets the dark title, while a
    // transparent fill does not, whatever its colour.
    if (lightFill) {
        QPalette titled = palette();
        titled.setColor(QPalette::ButtonText, titleOnLightFill);
        setPalette(titled);
    } else {
        // A default palette sets no colours of its own, so a title colour left from an earlier
        // light fill is dropped and the inherited one returns.
        setPalette(QPalette());
    }
}

void SupportButton::select(const std::vector<SupportButton*>& group, const SupportButton* selected) {
    // The whole group is deselected first, so at most the chosen button ends up selected, and a
    // `selected` that is null or from outside the group leaves none. The entries are used
    // unchecked and must not be null.
    for (auto* button : group) {
        button->currentColor_ = button->deselectedColor_.value_or(Qt::transparent);
        button->applyDeselectedLook();
        button->updateLayer();
    }
    for (auto* button : group) {
        if (button == selected) {
            button->currentColor_ = button->selectedColor_.value_or(Qt::transparent);
            button->applySelectedLook();
            button->updateLayer();
        }
    }
}

}  // namespace korvex
