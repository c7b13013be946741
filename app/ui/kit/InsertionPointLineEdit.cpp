/*
 * Replaces Qt's text cursor with a coloured one. Setting a valid colour installs a style that
 * reports a cursor width of zero, and paintEvent then draws a line one pixel wide at the cursor
 * position.
 */
#include "kit/InsertionPointLineEdit.h"

#include "appkit/NoFocusRingStyle.h"

#include <QPainter>
#include <QStyleFactory>

namespace korvex {
namespace {

// Hides Qt's own insertion point so the field can draw one in its colour.
class NoInsertionPointStyle final : public QProxyStyle {
public:
    NoInsertionPointStyle() : QProxyStyle(new appkit::NoFocusRingStyle(QStyleFactory::create("Fusion"))) {}
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        if (metric == PM_TextCursorWidth) {
            return 0;
        }
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

QStyle* noInsertionPointStyle() {
    // setStyle() does not take ownership, so one instance can serve all fields; it lives until the
    // process ends.
    static auto* style = new NoInsertionPointStyle;
    return style;
}

}  // namespace

InsertionPointLineEdit::InsertionPointLineEdit(QWidget* parent) : QLineEdit(parent) {}

void InsertionPointLineEdit::setInsertionPointColor(const QColor& color) {
    insertionPointColor_ = color;
    if (color.isValid()) {
        setStyle(noInsertionPointStyle());
    }
    update();
}

void InsertionPointLineEdit::paintEvent(QPaintEvent* event) {
    // The text and background go down first, as they would cover a line drawn earlier.
    QLineEdit::paintEvent(event);
    if (!insertionPointColor_.isValid() || !hasFocus() || hasSelectedText() || isReadOnly()) {
        return;
    }
    const QRect around = cursorRect();
    QPainter painter(this);
    // Trims a pixel at the top and bottom but keeps at least one: a height of 16 gives 14, a
    // height of 2 gives 1.
    painter.fillRect(QRect(around.center().x(), around.top() + 1, 1, std::max(around.height() - 2, 1)),
                     insertionPointColor_);
}

}  // namespace korvex
