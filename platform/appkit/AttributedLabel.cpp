/*
 * Draws a text document as a widget and turns clicks on its anchors into handler calls. The
 * setters fill the document, which then serves measuring, painting and hit testing alike. Its text
 * width is therefore shared state: the size queries change it to measure and set it back from the
 * widget's width before they return.
 */
#include "appkit/AttributedLabel.h"

#include <QAbstractTextDocumentLayout>
#include <QMouseEvent>
#include <QPainter>

namespace appkit {

AttributedLabel::AttributedLabel(QWidget* parent) : QWidget(parent) {
    document_.setDocumentMargin(0);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void AttributedLabel::setAttributedString(const AttributedString& text) {
    document_.setDefaultFont(font());
    text.fillDocument(document_);
    // A width of -1 lays the text out without wrapping, for a widget that has no width yet.
    document_.setTextWidth(width() > 0 ? width() : -1);
    updateGeometry();
    update();
}

void AttributedLabel::setPlainText(const QString& text) {
    setAttributedString(AttributedString(text));
}

QSize AttributedLabel::sizeHint() const {
    document_.setTextWidth(-1);
    const QSize ideal = document_.size().toSize();
    document_.setTextWidth(width() > 0 ? width() : -1);
    return ideal;
}

int AttributedLabel::heightForWidth(int width) const {
    document_.setTextWidth(width);
    const int height = qCeil(document_.size().height());
    document_.setTextWidth(this->width() > 0 ? this->width() : -1);
    return height;
}

void AttributedLabel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    document_.setTextWidth(width());
}

void AttributedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = palette();
    // The layout paints runs without a colour in the Text role, so the label's WindowText colour
    // is put there.
    context.palette.setColor(QPalette::Text, palette().color(QPalette::WindowText));
    document_.documentLayout()->draw(&painter, context);
}

void AttributedLabel::mouseReleaseEvent(QMouseEvent* event) {
    const QString href = document_.documentLayout()->anchorAt(event->position());
    if (!href.isEmpty() && linkHandler_) {
        linkHandler_(QUrl(href));
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

}  // namespace appkit
