/*
 * Shows a panel inside the presenting view, scaling it open with a spring and closed with a timed
 * animation. The segue only hands a FeedbackAnimator to AnimationSegue; the animator parents and
 * stacks the panel, then sets its geometry from each animation value. Both directions share one
 * scaling helper.
 */
#include "kit/FeedbackAnimationSegue.h"

#include "appkit/Animation.h"
#include "appkit/ViewController.h"

#include <QPointer>

#include <algorithm>
#include <QWidget>

namespace korvex {
namespace {

// Widgets cannot be rotated, so the panel opens and closes by scaling about its bottom-right
// corner; the rotation nudge that follows the opening spring has no widget equivalent.
class FeedbackAnimator final : public appkit::PresentationAnimator {
public:
    // The panel's size on entry becomes its open size, with the width cut to the host's. A panel
    // 300 wide starts at x = 500 in a host 800 wide, and at x = 0 with width 200 in a host 200
    // wide.
    void animatePresentation(appkit::ViewController& presented, appkit::ViewController& presenting) override {
        QWidget& panel = *presented.view();
        QWidget& host = *presenting.view();
        // Read before setParent(), so a panel that is new to the host is not taken for its last
        // subview.
        const auto subviews = AnimationSegue::subviews(host);
        QWidget* last = subviews.isEmpty() ? nullptr : subviews.back();
        // At the top of its corner, away from the button at the corner's foot.
        const QRect frame(std::max(0, host.width() - panel.width()), 0, std::min(panel.width(), host.width()),
                          panel.height());
        panel.setParent(&host);
        panel.setGeometry(frame);
        if (last) {
            // stackUnder() needs a sibling, so the panel must already have the host as its parent.
            panel.stackUnder(last);
        } else {
            panel.lower();
        }
        // setParent() hides a widget, so it has to be shown again.
        panel.show();
        // The guarded pointer turns steps that arrive after the panel's destruction into no-ops.
        QPointer<QWidget> view(&panel);
        appkit::SpringAnimation open;
        open.fromValue = 0;
        open.toValue = 1;
        open.run([view, frame](double scale) {
            if (view) {
                view->setGeometry(scaledAboutBottomRight(frame, scale));
            }
        });
    }

    void animateDismissal(appkit::ViewController& presented, appkit::ViewController&) override {
        QWidget& panel = *presented.view();
        const QRect frame = panel.geometry();
        QPointer<QWidget> view(&panel);
        appkit::AnimationContext::drive(
            defaultDuration,
            [view, frame](double t) {
                if (view) {
                    view->setGeometry(scaledAboutBottomRight(frame, 1.0 - t));
                }
            },
            AnimationSegue::detachAfterDismissal(presented));
    }

private:
    static constexpr double defaultDuration = 0.25;

    // Shifts the origin by what the size loses, so the right and bottom edges stay put: 200 by 100
    // at (300, 0) scaled by 0.5 becomes 100 by 50 at (400, 50). A scale above 1 grows the panel up
    // and to the left.
    static QRect scaledAboutBottomRight(const QRect& frame, double scale) {
        const int w = static_cast<int>(std::lround(frame.width() * scale));
        const int h = static_cast<int>(std::lround(frame.height() * scale));
        return QRect(frame.x() + frame.width() - w, frame.y() + frame.height() - h, w, h);
    }
};

}  // namespace

FeedbackAnimationSegue::FeedbackAnimationSegue(QString identifier, appkit::ViewController* source,
                                               appkit::ViewController* destination)
    : AnimationSegue(std::move(identifier), source, destination, std::make_shared<FeedbackAnimator>(), true) {}

}  // namespace korvex
