/*
 * Stores the tag as a dynamic property on the widget and searches by recursion, one level of
 * children at a time.
 */
#include "kit/ViewTag.h"

#include <QVariant>
#include <QWidget>

namespace korvex {
namespace {
constexpr auto tagProperty = "korvexTag";
}

void setTag(QWidget& view, int tag) {
    view.setProperty(tagProperty, tag);
}

int tag(const QWidget& view) {
    // A missing property converts to 0, so a search for 0 finds untagged views.
    return view.property(tagProperty).toInt();
}

QWidget* viewWithTag(QWidget& root, int wanted) {
    if (tag(root) == wanted) {
        return &root;
    }
    for (auto* child : root.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (auto* found = viewWithTag(*child, wanted)) {
            return found;
        }
    }
    return nullptr;
}

}  // namespace korvex
