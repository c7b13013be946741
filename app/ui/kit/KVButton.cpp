/*
 * Drives a flat button's look from its properties. While the button is hoverable, a TrackingArea
 * child swaps the shown image between the hover and normal ones. The child list itself records
 * whether tracking is on, so no separate pointer has to be kept in step.
 */
#include "kit/KVButton.h"

#include "appkit/Layer.h"
#include "appkit/TrackingArea.h"

namespace korvex {

KVButton::KVButton(QWidget* parent) : QPushButton(parent) {
    setFlat(true);
}

void KVButton::setHoverable(bool hoverable) {
    hoverable_ = hoverable;
    updateTrackingArea();
}

int KVButton::trackingAreaCount() const {
    return static_cast<int>(findChildren<appkit::TrackingArea*>(Qt::FindDirectChildrenOnly).size());
}

// Has to run once before hovering works, even though hoverable_ starts true, as the constructor
// does not call it. Further calls with the same flag change nothing.
void KVButton::updateTrackingArea() {
    // Direct children only, so areas belonging to nested widgets are neither counted nor deleted.
    const auto areas = findChildren<appkit::TrackingArea*>(Qt::FindDirectChildrenOnly);
    if (!hoverable_) {
        if (!areas.isEmpty()) {
            delete areas.front();
        }
        return;
    }
    if (!areas.isEmpty()) {
        return;
    }
    // The callbacks read the image members when they run, so an image set later shows at the next
    // hover.
    new appkit::TrackingArea(*this,
                             appkit::TrackingArea::mouseEnteredAndExited | appkit::TrackingArea::activeInKeyWindow |
                                 appkit::TrackingArea::inVisibleRect,
                             {[this] { setImage(hoverImage_); }, [this] { setImage(normalImage_); }, {}});
}

void KVButton::setCornerRadius(double radius) {
    cornerRadius_ = radius;
    appkit::Layer::of(*this).setCornerRadius(radius);
}

void KVButton::setTitleColor(const QColor& color) {
    titleColor_ = color;
    styleTitle();
}

void KVButton::setTitle(const QString& title) {
    setText(title);
    if (titleColor_.isValid()) {
        styleTitle();
    }
}

void KVButton::setPointingHandCursor(bool pointingHand) {
    pointingHandCursor_ = pointingHand;
    if (pointingHand) {
        setCursor(Qt::PointingHandCursor);
    } else {
        unsetCursor();
    }
}

void KVButton::setBackgroundColor(const QColor& color) {
    backgroundColor_ = color;
    appkit::Layer::of(*this).setBackgroundColor(color.isValid() ? std::optional<QColor>(color) : std::nullopt);
}

void KVButton::setImage(const QPixmap& image) {
    image_ = image;
    setIcon(image.isNull() ? QIcon() : QIcon(image));
    if (!image.isNull()) {
        // Without this Qt would shrink a large image to the default icon size. The size is
        // device-independent: 40 pixels at a ratio of 2 give 20.
        setIconSize(image.deviceIndependentSize().toSize());
    }
}

// Qt calls this during a click before it emits clicked().
void KVButton::nextCheckState() {
    // The image reverts before the button's action reaches its receivers.
    if (revertOnClick_) {
        setImage(normalImage_);
    }
    QPushButton::nextCheckState();
}

void KVButton::styleTitle() {
    if (!titleColor_.isValid()) {
        return;
    }
    auto palette = this->palette();
    // Sets all three text roles, so the colour holds whichever of them the style paints the title
    // with.
    for (auto role : {QPalette::ButtonText, QPalette::WindowText, QPalette::Text}) {
        palette.setColor(role, titleColor_);
    }
    setPalette(palette);
}

}  // namespace korvex
