/*
 * Rounds a plain-text box and colours its hint through the palette; passing no placeholder empties
 * the hint but leaves the last hint colour in the palette.
 */
#include "support/PlaceholderTextView.h"

#include "appkit/Layer.h"

namespace korvex {

PlaceholderTextView::PlaceholderTextView(QWidget* parent) : QPlainTextEdit(parent) {
    appkit::Layer::of(*this).setCornerRadius(8);
}

void PlaceholderTextView::setPlaceholderAttributedString(std::optional<Placeholder> placeholder) {
    placeholder_ = std::move(placeholder);
    setPlaceholderText(placeholder_ ? placeholder_->text : QString());
    if (placeholder_) {
        auto colours = palette();
        colours.setColor(QPalette::PlaceholderText, placeholder_->color);
        setPalette(colours);
    }
}

}  // namespace korvex
