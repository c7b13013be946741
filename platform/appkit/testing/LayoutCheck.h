#pragma once

#include "appkit/Window.h"

#include <QColor>
#include <QImage>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <vector>

namespace appkit::testing {

// What a user would see cut off in a window and the sheet attached to it: a visible view
// outside its parent, a single-line label whose text is wider than the label, wrapped text
// taller than its label or broken inside a word, a button or a sheet leaving the window.
// Each fault names the view by its object names from the window down.
QStringList layoutFaults(Window& window);

// The contrast ratio of two colours as drawn (relative luminance, 1 to 21).
double contrastRatio(const QColor& a, const QColor& b);

// A text left out of the contrast check on purpose: the screens (by scene name) and the view's
// path it covers, and why its colours are what they are.
struct ContrastExemption {
    QRegularExpression scene;
    QRegularExpression path;
    const char* why;
};

// Each visible, enabled text of the window and its sheet (labels, buttons) whose ink, read
// from the window's picture, stands less than `minimum` from what is drawn behind it.
QStringList contrastFaults(Window& window, const QString& scene = {},
                           const std::vector<ContrastExemption>& exemptions = {}, double minimum = 4.5);

// Each visible, enabled image of the window and its sheet whose drawing, read from the
// window's picture, stands less than `minimum` (3:1, as non-text content needs) from what lies
// around it: a label's picture, an image button's icon, and the area a view that paints its
// own icon names in its "iconRect" property (a QRect in its own coordinates).
QStringList imageContrastFaults(Window& window, const QString& scene = {},
                                const std::vector<ContrastExemption>& exemptions = {}, double minimum = 3.0);

// A view's text as drawn in the window's picture: its ink (the pixel furthest from what lies
// behind), what lies behind (the colour most of its text area has) and their contrast ratio.
struct DrawnText {
    QColor ink;
    QColor background;
    double ratio;
};
DrawnText drawnText(Window& window, QWidget& view);

// The window as a user sees it: its content with the attached sheet drawn where it hangs.
QImage windowPicture(Window& window);

}  // namespace appkit::testing
