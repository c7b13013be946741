#pragma once

class QWidget;

namespace korvex {

// Interface files find views by an integer tag; a view without one has tag 0.
void setTag(QWidget& view, int tag);
int tag(const QWidget& view);
// The view itself or its first descendant, depth first, carrying the tag.
QWidget* viewWithTag(QWidget& root, int tag);

}  // namespace korvex
