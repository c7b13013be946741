/*
 * Runs the connection-detail, feedback and bottom segues on real widgets and checks where the
 * presented panel lands, its place in the stacking order, who owns it, and which transition
 * callbacks the presenter hears. The fixture supplies a presenter with its view and a detached
 * panel; a test may add sibling views, then performs a segue and may dismiss the panel through the
 * presenter. Animations finish instantly unless a test turns that off, so draining the event loop
 * is enough to reach the final state.
 */
#include "kit/AnimationSegue.h"

#include "appkit/Animation.h"
#include "appkit/ViewController.h"
#include "appkit/testing/QtTestCase.h"
#include "kit/BottomAnimationSegue.h"
#include "kit/ConnectionDetailAnimationSegue.h"
#include "kit/FeedbackAnimationSegue.h"
#include "kit/TransitionAnimatorNotifiable.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <string>
#include <vector>

namespace korvex {
namespace {

class Presenter final : public appkit::ViewController, public TransitionAnimatorNotifiable {
public:
    void transitionWillPresent() override { heard.push_back("will present"); }
    void transitionDidPresent() override { heard.push_back("did present"); }
    void transitionDidDismiss() override { heard.push_back("did dismiss"); }
    std::vector<std::string> heard;
};

// The presenting view is 400 × 600 inside a wider container, 20 points from its left edge.
class AnimationSegueTest : public appkit::testing::QtTestCase {
protected:
    AnimationSegueTest() {
        // Instant mode is set through a static call and so outlives the fixture; the destructor
        // turns it off again.
        appkit::AnimationContext::setInstant(true);
        container_.resize(440, 600);
        host_ = new QWidget(&container_);
        host_->setGeometry(20, 0, 400, 600);
        presenter_.setView(host_);
        // Created without a parent: each test that checks parentWidget() relies on the segue
        // itself to put the panel into the host.
        panel_ = new QWidget;
        panel_->resize(360, 200);
        presented_->setView(panel_);
    }
    ~AnimationSegueTest() override {
        appkit::AnimationContext::setInstant(false);
        // The QPointer reads null once the controller is destroyed, so this frees one that is
        // still alive and is a harmless delete of null after a dismissal.
        delete presented_.data();
    }

    // Qt stacks each new child above the earlier ones, so the returned vector runs from back to
    // front.
    std::vector<QWidget*> addSubviews(int count, QSize size = {10, 10}) {
        std::vector<QWidget*> out;
        for (int i = 0; i < count; ++i) {
            auto* view = new QWidget(host_);
            view->resize(size);
            out.push_back(view);
        }
        return out;
    }
    template <class Segue>
    void perform() {
        Segue segue(QStringLiteral("show"), &presenter_, presented_.data());
        segue.perform();
        runUntilIdle();
    }
    void dismiss() {
        presenter_.dismissViewController(presented_.data());
        runUntilIdle();
    }
    // Counts every QLabel under the host as a snapshot, which works because the tests put only
    // plain QWidgets there. A test that adds a label of its own would break the count.
    int snapshots() const { return static_cast<int>(host_->findChildren<QLabel*>().size()); }

    QWidget container_;
    QWidget* host_;
    Presenter presenter_;
    QPointer<appkit::ViewController> presented_ = new appkit::ViewController;
    QPointer<QWidget> panel_;
};

TEST_F(AnimationSegueTest, ConnectionDetailSlidesUpBehindTheTopTwoSubviews) {
    const auto subviews = addSubviews(4);
    perform<ConnectionDetailAnimationSegue>();

    // Centred on the presenting view's frame (x 20..420) from the panel's own frame at x 0.
    EXPECT_EQ(panel_->parentWidget(), host_);
    // The x value includes the host's own offset of 20 although the panel is the host's child: 20
    // + (400 - 360) / 2 = 40. The y value puts it on the bottom edge: 600 - 200 = 400.
    EXPECT_EQ(panel_->geometry(), QRect(40, 400, 360, 200));
    EXPECT_EQ(appkit::alphaValue(*panel_), 1.0);
    EXPECT_EQ(AnimationSegue::subviews(*host_),
              (QList<QWidget*>{subviews[0], panel_, subviews[1], subviews[2], subviews[3]}));
    EXPECT_EQ(presented_->parentViewController(), &presenter_);
    EXPECT_EQ(presenter_.presentedViewControllers(), QList<appkit::ViewController*>{presented_.data()});
    EXPECT_TRUE(presenter_.heard.empty()) << "this segue tells the presenter nothing";

    dismiss();
    EXPECT_FALSE(presented_) << "released with its view once dismissed";
    EXPECT_FALSE(panel_);
    EXPECT_TRUE(presenter_.childViewControllers().isEmpty());
}

// The prompt opens at the top of its corner, clear of the button at the corner's foot.
TEST_F(AnimationSegueTest, FeedbackPanelOpensAtTheCornersTopClearOfItsButton) {
    addSubviews(1);
    auto* badge = new QWidget(host_);
    badge->setGeometry(360, 560, 40, 40);
    // The narrower panel gives x = 400 - 200 = 200 at the top edge. It covers y 0 to 100 while the
    // badge starts at y 560, so the two cannot meet.
    presented_->view()->resize(200, 100);
    perform<FeedbackAnimationSegue>();

    EXPECT_EQ(panel_->geometry(), QRect(200, 0, 200, 100));
    EXPECT_FALSE(panel_->geometry().intersects(badge->geometry()));
    const auto order = AnimationSegue::subviews(*host_);
    EXPECT_EQ(order.indexOf(panel_) + 1, order.indexOf(badge)) << "just below the last subview";
    // Checked after the segue has finished, so this segue sends no "did present".
    EXPECT_EQ(presenter_.heard, std::vector<std::string>{"will present"});

    dismiss();
    EXPECT_FALSE(presented_);
    EXPECT_FALSE(panel_);
}

// With no sibling to go beneath, the frame is the same as in the test above.
TEST_F(AnimationSegueTest, FeedbackPanelWithoutSubviewsTouchesTheRightEdge) {
    presented_->view()->resize(200, 100);
    perform<FeedbackAnimationSegue>();
    EXPECT_EQ(panel_->geometry(), QRect(200, 0, 200, 100));
}

TEST_F(AnimationSegueTest, BottomCardReplacesItsSnapshotAndLeavesNothingOnDismissal) {
    addSubviews(2);
    perform<BottomAnimationSegue>();
    EXPECT_EQ(snapshots(), 0);
    EXPECT_EQ(panel_->parentWidget(), host_);
    EXPECT_EQ(panel_->geometry(), QRect(40, 400, 360, 200));
    EXPECT_EQ(AnimationSegue::subviews(*host_).back(), panel_) << "on top";
    EXPECT_EQ(presenter_.heard, (std::vector<std::string>{"will present", "did present"}));

    dismiss();
    EXPECT_EQ(snapshots(), 0);
    EXPECT_FALSE(presented_);
    EXPECT_FALSE(panel_);
    EXPECT_EQ(presenter_.heard, (std::vector<std::string>{"will present", "did present", "did dismiss"}));
}

// Instant mode is turned off so that the start frames can be read before the clock moves.
// Presenting starts from the final frame inset by 5 on every side: (40 + 5, 400 + 5, 360 - 10, 200
// - 10). Dismissing starts from the full frame, with the real panel already at alpha 0 so that
// only the snapshot shows.
TEST_F(AnimationSegueTest, SnapshotsGrowFromAndShrinkToAFivePointInset) {
    appkit::AnimationContext::setInstant(false);
    BottomAnimationSegue segue(QStringLiteral("show"), &presenter_, presented_.data());
    segue.perform();
    auto labels = host_->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels.front()->geometry(), QRect(45, 405, 350, 190));
    advance(1.0);
    runUntilIdle();
    EXPECT_EQ(snapshots(), 0);
    EXPECT_EQ(panel_->geometry(), QRect(40, 400, 360, 200));

    presenter_.dismissViewController(presented_.data());
    labels = host_->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels.front()->geometry(), QRect(40, 400, 360, 200));
    EXPECT_EQ(appkit::alphaValue(*panel_), 0.0);
    advance(1.0);
    runUntilIdle();
    EXPECT_EQ(snapshots(), 0);
}

// A destination that already has a parent keeps it; only its view moves into the source's view.
// The plain source does not implement the notification interface, so the segue must cope with
// having nobody to tell.
TEST_F(AnimationSegueTest, DestinationWithAParentIsPresentedWithoutBeingMovedAndPlainSourcesHearNothing) {
    appkit::ViewController owner;
    owner.addChildViewController(presented_.data());
    appkit::ViewController plain;
    auto* plainView = new QWidget;
    plainView->resize(400, 600);
    plain.setView(plainView);

    BottomAnimationSegue segue(QStringLiteral("show"), &plain, presented_.data());
    segue.perform();
    runUntilIdle();
    EXPECT_EQ(presented_->parentViewController(), &owner);
    EXPECT_EQ(panel_->parentWidget(), plainView);
}

// With a null destination not even "will present" may be sent, since nothing would follow it.
TEST_F(AnimationSegueTest, MissingDestinationDoesNothing) {
    FeedbackAnimationSegue segue(QStringLiteral("show"), &presenter_, nullptr);
    segue.perform();
    runUntilIdle();
    EXPECT_TRUE(presenter_.heard.empty());
    EXPECT_TRUE(presenter_.childViewControllers().isEmpty());
}

}  // namespace
}  // namespace korvex
