/*
 * Keeps the pages stacked in one grid cell and switches between them, at once or by a cross-fade.
 * selected_ is the settled page and target_ the one being switched to, -1 when no switch is under
 * way. A switch calls the will hook, places and shows the page, and ends in finishSelection, which
 * settles the index and then notifies. With a fade, that last step waits for the animation's
 * completion.
 */
#include "appkit/TabViewController.h"

#include "appkit/Animation.h"

#include <QGridLayout>

namespace appkit {

TabViewController::TabViewController(QObject* parent) : ViewController(parent) {}

void TabViewController::loadView() {
    auto* container = new QWidget;
    auto* layout = new QGridLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    itemArea_ = container;
    setView(container);
}

void TabViewController::place(ViewController* controller) {
    QWidget* root = view();  // loads the view, which names the item area
    QWidget* area = itemArea_ ? itemArea_.data() : root;
    // The cast is unchecked, so an area given by a subclass must have a QGridLayout.
    auto* layout = static_cast<QGridLayout*>(area->layout());
    QWidget* child = controller->view();
    if (child->parentWidget() != area) {
        layout->addWidget(child, 0, 0);
    }
}

void TabViewController::addTabViewItem(ViewController* controller) {
    if (!controller) {
        return;
    }
    addChildViewController(controller);
    // The first item is selected right away, without a fade. Later ones are not placed, and so
    // their views are not asked for here, until they are chosen.
    if (selected_ < 0 && target_ < 0) {
        tabViewWillSelectItem(0);
        place(controller);
        selected_ = 0;
        emit selectedTabViewItemIndexChanged(selected_);
        tabViewDidSelectItem(0);
    }
}

void TabViewController::setSelectedTabViewItemIndex(int index) {
    const auto& tabs = childViewControllers();
    // While a fade runs, the comparison is with its target, so repeating the request does not
    // restart it.
    if (index < 0 || index >= tabs.size() || index == (target_ >= 0 ? target_ : selected_)) {
        return;
    }
    ViewController* incoming = tabs[index];
    ViewController* outgoing = selected_ >= 0 && selected_ < tabs.size() ? tabs[selected_] : nullptr;
    // A page still fading in gives way at once to a newer choice; its fade's end no longer
    // hides anything, so it would stay shown under the new page.
    if (target_ >= 0 && target_ < tabs.size() && tabs[target_] != incoming && tabs[target_] != outgoing &&
        tabs[target_]->isViewLoaded()) {
        QWidget* pending = tabs[target_]->view();
        pending->hide();
        setAlphaValue(*pending, 1.0);
    }
    target_ = index;
    tabViewWillSelectItem(index);
    place(incoming);
    QWidget* in = incoming->view();
    in->raise();
    // A fade needs an outgoing page and a view on screen; otherwise the switch completes within
    // this call.
    if (transition_ != Transition::crossfade || !outgoing || !view()->isVisible()) {
        in->show();
        if (outgoing && outgoing != incoming) {
            outgoing->view()->hide();
        }
        finishSelection(index);
        return;
    }
    QPointer<QWidget> out = outgoing->view();
    // Made transparent before it is shown, so the page does not flash at full strength over the
    // old one.
    setAlphaValue(*in, 0.0);
    in->show();
    QPointer<TabViewController> self(this);
    AnimationContext::runAnimationGroup(
        [&](AnimationGroup& group) {
            group.duration = crossfadeDuration;
            group.setAlphaValue(*in, 1.0);
            group.setAlphaValue(*out, 0.0);
        },
        [self, out, index] {
            // The controller may be gone by now, or a newer choice may have replaced this target;
            // then this fade must not settle the selection.
            if (!self || self->target_ != index) {
                return;
            }
            if (out) {
                out->hide();
                // Opacity is restored on the hidden page, so that it is visible when next shown
                // without a fade.
                setAlphaValue(*out, 1.0);
            }
            self->finishSelection(index);
        });
}

void TabViewController::finishSelection(int index) {
    // Both fields are settled before the signal, so a handler that selects another item does not
    // see a switch still under way.
    target_ = -1;
    if (selected_ != index) {
        selected_ = index;
        emit selectedTabViewItemIndexChanged(index);
        tabViewDidSelectItem(index);
    }
}

}  // namespace appkit
