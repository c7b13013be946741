/*
 * Animates a card to and from the bottom edge of the presenting view by moving a picture of it
 * rather than the card itself. On presentation the card is sized and photographed first, and it
 * joins the presenting view only when the picture has finished growing. On dismissal the picture
 * covers the card, which turns transparent while the picture shrinks and fades. The completion
 * callbacks then remove the picture, place or detach the card, and notify the presenter, in that
 * order.
 */
#include "kit/BottomAnimationSegue.h"

#include "appkit/Animation.h"
#include "appkit/ViewController.h"
#include "appkit/ViewSnapshot.h"

#include <QLabel>

#include <algorithm>
#include <QPixmap>
#include <QPointer>

namespace korvex {
namespace {

constexpr int snapshotInset = 5;

// The label belongs to the host, so it goes with the host if the animation never finishes. Scaled
// contents let the one image follow the label's changing size.
QLabel* makeSnapshot(QWidget& of, QWidget& host, const QRect& frame, double alpha) {
    auto* snapshot = new QLabel(&host);
    snapshot->setPixmap(QPixmap::fromImage(appkit::snapshotImage(of)));
    snapshot->setScaledContents(true);
    snapshot->setGeometry(frame);
    appkit::setAlphaValue(*snapshot, alpha);
    snapshot->raise();
    snapshot->show();
    return snapshot;
}

class BottomAnimator final : public appkit::PresentationAnimator {
public:
    void animatePresentation(appkit::ViewController& presented, appkit::ViewController& presenting) override {
        QWidget& card = *presented.view();
        QWidget& host = *presenting.view();
        // Resting on the presenting view's bottom edge, centred on its frame, and no wider
        // than the presenting view leaves room for.
        const int width = std::clamp(host.width() - 2 * BottomAnimationSegue::cardMargin, 0, card.width());
        // Moves the card to x = 0, since centredX measures from where the card is now. It also
        // gives the card its final width before the picture is taken.
        card.setGeometry(0, 0, width, card.height());
        const QRect frame(AnimationSegue::centredX(host, card), host.height() - card.height(), width, card.height());
        card.setGeometry(frame);
        QPointer<QLabel> snapshot =
            makeSnapshot(card, host, frame.adjusted(snapshotInset, snapshotInset, -snapshotInset, -snapshotInset),
                         0.25);
        QPointer<QWidget> view(&card);
        QPointer<QWidget> hostView(&host);
        QPointer<appkit::ViewController> presenter(&presenting);
        appkit::AnimationContext::runAnimationGroup(
            [&](appkit::AnimationGroup& group) {
                group.duration = 0.25;
                group.timingFunction = appkit::TimingFunction::easeOut;
                group.setFrame(*snapshot, frame);
                group.setAlphaValue(*snapshot, 1.0);
            },
            [snapshot, view, hostView, presenter, frame] {
                delete snapshot.data();
                // If the card or the host went away during the animation there is nothing to
                // place, but the picture is still removed and a surviving presenter still
                // notified.
                if (view && hostView) {
                    view->setParent(hostView);
                    view->setGeometry(frame);
                    view->raise();
                    view->show();
                }
                AnimationSegue::notifyDidPresent(presenter);
            });
    }

    void animateDismissal(appkit::ViewController& presented, appkit::ViewController& presenting) override {
        QWidget& card = *presented.view();
        QWidget& host = *presenting.view();
        const QRect frame = card.geometry();
        QPointer<QLabel> snapshot = makeSnapshot(card, host, frame, 1.0);
        // Hidden by transparency once the picture is taken, so that only the shrinking picture is
        // seen. The card keeps its geometry and parent until it is detached.
        appkit::setAlphaValue(card, 0.0);
        QPointer<appkit::ViewController> presenter(&presenting);
        appkit::AnimationContext::runAnimationGroup(
            [&](appkit::AnimationGroup& group) {
                group.duration = 0.15;
                group.timingFunction = appkit::TimingFunction::linear;
                group.setFrame(*snapshot,
                               frame.adjusted(snapshotInset, snapshotInset, -snapshotInset, -snapshotInset));
                group.setAlphaValue(*snapshot, 0.25);
            },
            [snapshot, detach = AnimationSegue::detachAfterDismissal(presented), presenter] {
                delete snapshot.data();
                // Detaching comes before the notification, so the presenter hears of the dismissal
                // when the card has already left its view. The controller itself is only due for
                // deletion at that point.
                detach();
                AnimationSegue::notifyDidDismiss(presenter);
            });
    }
};

}  // namespace

BottomAnimationSegue::BottomAnimationSegue(QString identifier, appkit::ViewController* source,
                                           appkit::ViewController* destination)
    : AnimationSegue(std::move(identifier), source, destination, std::make_shared<BottomAnimator>(), true) {}

}  // namespace korvex
