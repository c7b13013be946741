#pragma once

#include <QImage>

class QWidget;

namespace appkit {

// The view drawn into an image of its bounds; a view with empty bounds gives a null image.
QImage snapshotImage(QWidget& view);

}  // namespace appkit
