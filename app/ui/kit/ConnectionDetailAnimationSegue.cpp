/*
 * Slides the real panel, not a picture of it, between a place just below the presenting view and
 * its bottom edge, changing its opacity on the way. Presentation puts the panel into the view
 * hidden below the edge and then animates it up; dismissal runs the same animation helper
 * downwards and detaches the panel at the end. The segue is built without source notifications,
 * and the animator sends none either, so the presenter is not told of the start or the end.
 */
#include "kit/ConnectionDetailAnimationSegue.h"

#include "appkit/Animation.h"
#include "appkit/ViewController.h"

#include <QPointer>
#include <QWidget>

namespace korvex {
namespace {

// Qt's y grows downwards: "below the presenting view" is y = its height.
class ConnectionDetailAnimator final : public appkit::PresentationAnimator {
public:
    void animatePresentation(appkit::ViewController& presented, appkit::ViewController& presenting) override {
        QWidget& panel = *presented.view();
        QWidget& host = *presenting.view();
        const int x = AnimationSegue::centredX(host, panel);
        const int w = panel.width();
        const int h = panel.height();
        // Listed before the panel is made a child below, so that the panel is not counted among
        // the views it is stacked against.
        const auto subviews = AnimationSegue::subviews(host);
        panel.setParent(&host);
        // The start position is fully outside the host, which clips its children. In a host 600
        // high, a panel 200 high starts at y = 600 and ends at 600 - 200 = 400.
        panel.setGeometry(x, host.height(), w, h);
        appkit::setAlphaValue(panel, 0.0);
        // The topmost two subviews stay in front of the panel.
        if (subviews.size() >= 3) {
            panel.stackUnder(subviews[subviews.size() - 3]);
        } else if (!subviews.isEmpty()) {
            panel.stackUnder(subviews.front());
        }
        // A widget is hidden by a change of parent, so it has to be shown again. At zero opacity
        // and below the edge, it does not flash before the animation begins.
        panel.show();
        animate(panel, QRect(x, host.height() - h, w, h), 0.4, 1.0, {});
    }

    void animateDismissal(appkit::ViewController& presented, appkit::ViewController& presenting) override {
        QWidget& panel = *presented.view();
        // The panel leaves from where it is now, keeping its x and size, so only its y and opacity
        // change.
        const QRect f = panel.geometry();
        animate(panel, QRect(f.x(), presenting.view()->height(), f.width(), f.height()), 0.3, 0.0,
                AnimationSegue::detachAfterDismissal(presented));
    }

private:
    static void animate(QWidget& view, const QRect& frame, double duration, double alpha,
                        std::function<void()> completion) {
        // The first lambda uses the parameters by reference and must run before this function
        // returns. The completion is moved in because it has to last until the animation ends;
        // presentation passes an empty one.
        appkit::AnimationContext::runAnimationGroup(
            [&](appkit::AnimationGroup& group) {
                group.duration = duration;
                group.timingFunction = appkit::TimingFunction::easeOut;
                group.setAlphaValue(view, alpha);
                group.setFrame(view, frame);
            },
            std::move(completion));
    }
};

}  // namespace

ConnectionDetailAnimationSegue::ConnectionDetailAnimationSegue(QString identifier, appkit::ViewController* source,
                                                               appkit::ViewController* destination)
    : AnimationSegue(std::move(identifier), source, destination, std::make_shared<ConnectionDetailAnimator>(),
                     false) {}

}  // namespace korvex
