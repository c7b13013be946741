/*
 * Shows text as plain text until a line spacing is first applied, and from then on as an HTML
 * paragraph of fixed line height. The original string is kept apart, so the paragraph can be
 * rebuilt whenever the text or the spacing changes.
 */
#include "kit/SpaceTextView.h"

#include "appkit/Layer.h"

namespace korvex {

SpaceTextView::SpaceTextView(QWidget* parent) : QLabel(parent) {
    appkit::Layer::of(*this);
    setWordWrap(true);
}

void SpaceTextView::setSpaceBetweenLines(double space) {
    spaceBetweenLines_ = space;
    applyLineSpacing();
}

void SpaceTextView::setStringValue(const QString& text) {
    stringValue_ = text;
    if (applied_) {
        applyLineSpacing();
    } else {
        setTextFormat(Qt::PlainText);
        setText(text);
    }
}

void SpaceTextView::applyLineSpacing() {
    applied_ = spaceBetweenLines_;
    setTextFormat(Qt::RichText);
    // Escaping comes before the line breaks are put in; the other way round, the break tags would
    // be escaped too and show up as text.
    QString body = stringValue_.toHtmlEscaped();
    body.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    // The body is filled in last, so a "%1" within the user's text is not taken for a placeholder.
    setText(QStringLiteral("<p style=\"line-height:%1px; -qt-line-height-type:fixed;\">%2</p>")
                .arg(spaceBetweenLines_)
                .arg(body));
}

}  // namespace korvex
