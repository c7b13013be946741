/*
 * Runs a presentation through an animator and supplies the helpers that animators share. The segue
 * tells a willing source that a presentation is coming, then hands the animator to the source
 * controller. The matching "did" notifications are static and are left to the animator, which
 * calls them when its animation ends.
 */
#include "kit/AnimationSegue.h"

#include "appkit/ViewController.h"
#include "kit/TransitionAnimatorNotifiable.h"

#include <QPointer>
#include <QWidget>

#include <cmath>

namespace korvex {

AnimationSegue::AnimationSegue(QString identifier, appkit::ViewController* source,
                               appkit::ViewController* destination,
                               std::shared_ptr<appkit::PresentationAnimator> animator, bool notifiesSource)
    : StoryboardSegue(std::move(identifier), source, destination),
      animator_(std::move(animator)),
      notifiesSource_(notifiesSource) {}

void AnimationSegue::perform() {
    auto* source = sourceController();
    auto* destination = destinationController();
    if (!source || !destination) {
        return;
    }
    if (!destination->parentViewController()) {
        source->addChildViewController(destination);
    }
    // Sent before the presentation starts, so the source hears it ahead of any work by the
    // animator. A source that does not implement the interface is passed over.
    if (notifiesSource_) {
        if (auto* notifiable = dynamic_cast<TransitionAnimatorNotifiable*>(source)) {
            notifiable->transitionWillPresent();
        }
    }
    source->presentViewController(destination, animator_);
}

QList<QWidget*> AnimationSegue::subviews(QWidget& view) {
    QList<QWidget*> out;
    for (auto* child : view.children()) {
        // The children of a widget also include layouts and other plain objects, and dialogs that
        // are windows of their own. None of these has a place in the stacking order.
        if (auto* widget = qobject_cast<QWidget*>(child); widget && !widget->isWindow()) {
            out.append(widget);
        }
    }
    return out;
}

// The result is the distance from the presented view's present position, so it is an x coordinate
// only when that view starts at x = 0. With a presenting view 800 wide at 0 and a card 360 wide at
// 0, it is 400 - 180 = 220. QRectF gives the true middle, where the integer QRect centre of that
// width would be 399.
int AnimationSegue::centredX(const QWidget& presenting, const QWidget& presented) {
    const QRectF outer = presenting.geometry();
    const QRectF inner = presented.geometry();
    return static_cast<int>(std::lround(outer.center().x() - inner.center().x()));
}

// Without a parent the view is no longer deleted along with the old one, so ownership passes to
// whoever holds it.
void AnimationSegue::removeFromSuperview(QWidget& view) {
    view.hide();
    view.setParent(nullptr);
}

std::function<void()> AnimationSegue::detachAfterDismissal(appkit::ViewController& presented) {
    // Weak pointers, because either object may be destroyed while the animation runs.
    return [controller = QPointer<appkit::ViewController>(&presented), view = QPointer<QWidget>(presented.view())] {
        if (controller) {
            controller->removeFromParentViewController();
        }
        if (view) {
            removeFromSuperview(*view);
        }
        // Each presentation makes its controller afresh; a dismissed one would otherwise live,
        // observers and all, as long as the page that presented it. Later, because the caller
        // may still be walking its list of presented controllers.
        if (controller) {
            controller->deleteLater();
        }
    };
}

void AnimationSegue::notifyDidPresent(appkit::ViewController* presenting) {
    // The cast of a null pointer gives null, so a presenter that is already gone is simply not
    // notified.
    if (auto* notifiable = dynamic_cast<TransitionAnimatorNotifiable*>(presenting)) {
        notifiable->transitionDidPresent();
    }
}

void AnimationSegue::notifyDidDismiss(appkit::ViewController* presenting) {
    if (auto* notifiable = dynamic_cast<TransitionAnimatorNotifiable*>(presenting)) {
        notifiable->transitionDidDismiss();
    }
}

}  // namespace korvex
