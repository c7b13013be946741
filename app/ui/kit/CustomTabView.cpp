/*
 * Styles a tab header from its selected flag: setIsSelected stores the flag, then updateSelection
 * recolours the title and shows or hides the marker. Both are looked up by tag on each update, so
 * they can be added after construction, but the title must be there before the first update.
 */
#include "kit/CustomTabView.h"

#include "appkit/Color.h"
#include "appkit/Layer.h"
#include "kit/ViewTag.h"

#include <QLabel>

namespace korvex {

CustomTabView::CustomTabView(QWidget* parent) : QWidget(parent) {
    appkit::Layer::of(*this);
}

void CustomTabView::setIsSelected(bool selected) {
    isSelected_ = selected;
    updateSelection();
}

void CustomTabView::updateSelection() {
    auto* title = qobject_cast<QLabel*>(viewWithTag(*this, 2));
    // A missing title stops a debug build here, while a release build skips the styling. A missing
    // marker is passed over in both.
    Q_ASSERT_X(title, "CustomTabView", "a tab header needs its title label, tag 2");
    if (title) {
        styleTitle(*title, isSelected_);
    }
    if (auto* marker = viewWithTag(*this, 1)) {
        marker->setVisible(isSelected_);
    }
}

void CustomTabView::styleTitle(QLabel& title, bool selected) {
    QFont font = title.font();
    font.setPixelSize(12);
    font.setWeight(QFont::Bold);
    title.setFont(font);
    auto palette = title.palette();
    palette.setColor(QPalette::WindowText, selected ? appkit::Color::rgb(0.918, 0.129, 0.176)
                                                    : appkit::Color::rgb(0.522, 0.573, 0.694));
    title.setPalette(palette);
}

}  // namespace korvex
