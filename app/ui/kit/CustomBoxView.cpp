/*
 * Draws a frameless box through its appkit layer, which the constructor requests up front and
 * addShadow later gives a default shadow and a half-unit dark grey border.
 */
#include "kit/CustomBoxView.h"

#include "appkit/Layer.h"

namespace korvex {

CustomBoxView::CustomBoxView(QWidget* parent) : QFrame(parent) {
    setFrameShape(QFrame::NoFrame);
    appkit::Layer::of(*this);
}

void CustomBoxView::setIsAddShadow(bool add) {
    isAddShadow_ = add;
    if (add) {
        addShadow();
    }
}

void CustomBoxView::addShadow() {
    auto& layer = appkit::Layer::of(*this);
    layer.setShadow(appkit::Shadow{});
    layer.setBorderWidth(0.5);
    layer.setBorderColor(QColor(Qt::darkGray));
}

}  // namespace korvex
