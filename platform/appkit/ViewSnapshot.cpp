/*
 * Draws a widget and its children into an image through QWidget::grab.
 */
#include "appkit/ViewSnapshot.h"

#include <QWidget>

namespace appkit {

QImage snapshotImage(QWidget& view) {
    if (view.rect().isEmpty()) {
        return {};
    }
    return view.grab(view.rect()).toImage();
}

}  // namespace appkit
