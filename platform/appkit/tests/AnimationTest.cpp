/*
 * Checks group animations, driven values, springs and tab crossfades against the manual clock.
 * Each test starts a change, advances the clock part of the way or past the end, and compares the
 * values reached and whether the completion has run. Instant mode is the exception: end values
 * land during the call, and only the completion waits for the main queue.
 */
#include "appkit/Animation.h"
#include "appkit/TabViewController.h"
#include "appkit/Window.h"
#include "appkit/testing/QtTestCase.h"

#include <gtest/gtest.h>

namespace appkit {
namespace {

class AnimationTest : public testing::QtTestCase {
protected:
    // Instant mode is set through a static call and would carry over into later tests; TearDown
    // also runs when a test fails.
    void TearDown() override { AnimationContext::setInstant(false); }
};

TEST_F(AnimationTest, GroupRunsOnTheClockAndCompletesAtItsEnd) {
    QWidget view;
    view.setGeometry(0, 0, 100, 100);
    bool done = false;
    AnimationContext::runAnimationGroup(
        [&](AnimationGroup& group) {
            group.duration = 0.4;
            group.timingFunction = TimingFunction::linear;
            group.setFrame(view, QRect(0, -100, 100, 100));
            group.setAlphaValue(view, 0.0);
        },
        [&] { done = true; });
    // Half of 0.4 s on a linear curve gives progress 0.5: y is halfway from 0 to -100 and alpha
    // halfway from 1 to 0. The tolerances leave room for the last frame falling slightly before
    // the checked moment.
    advance(0.2);
    EXPECT_FALSE(done);
    EXPECT_NEAR(view.y(), -50, 5);
    EXPECT_NEAR(alphaValue(view), 0.5, 0.06);
    // The total is now 0.45 s, past the 0.4 s end, so the end values must be exact and no longer
    // near.
    advance(0.25);
    EXPECT_TRUE(done);
    EXPECT_EQ(view.geometry(), QRect(0, -100, 100, 100));
    EXPECT_EQ(alphaValue(view), 0.0);
}

TEST_F(AnimationTest, DrivenChangesEndForDurationsThatAreNoWholeNumberOfFrames) {
    // None of these durations has an exact binary form, so adding up frame steps can miss the end
    // by a rounding error. The last value must still be exactly 1.0 and the completion must run.
    for (double duration : {0.48333333333333334, 29.0 / 60.0, 1.0 / 3.0, 0.1}) {
        SCOPED_TRACE(duration);
        double last = -1;
        bool done = false;
        AnimationContext::drive(duration, [&](double t) { last = t; }, [&] { done = true; });
        advance(duration + 0.05);
        EXPECT_TRUE(done);
        EXPECT_EQ(last, 1.0);
    }
}

TEST_F(AnimationTest, InstantModeLandsTheEndStateAtOnceAndCompletesOnTheMainQueue) {
    AnimationContext::setInstant(true);
    QWidget view;
    view.setGeometry(10, 10, 50, 50);
    int completions = 0;
    AnimationContext::runAnimationGroup(
        [&](AnimationGroup& group) {
            group.duration = 5;
            group.setFrame(view, QRect(0, 0, 200, 80));
            group.setAlphaValue(view, 0.25);
        },
        [&] { ++completions; });
    EXPECT_EQ(view.geometry(), QRect(0, 0, 200, 80));
    EXPECT_DOUBLE_EQ(alphaValue(view), 0.25);
    // The completion is queued rather than called inside runAnimationGroup, so callers can rely on
    // it coming later even in instant mode.
    EXPECT_EQ(completions, 0);
    runUntilIdle();
    EXPECT_EQ(completions, 1);

    std::vector<double> values;
    SpringAnimation spring;
    spring.toValue = 0.785;
    spring.stiffness = 1;
    spring.autoreverses = true;
    spring.run([&](double v) { values.push_back(v); }, [&] { ++completions; });
    // An assertion rather than an expectation, because back() on an empty vector is undefined.
    ASSERT_FALSE(values.empty());
    // With autoreverses the final value is the start, 0.0, and not the toValue of 0.785.
    EXPECT_DOUBLE_EQ(values.back(), 0.0) << "an autoreversing spring ends where it began";
    runUntilIdle();
    EXPECT_EQ(completions, 2);
}

TEST_F(AnimationTest, SpringSettlesOnItsTarget) {
    SpringAnimation spring;
    const double settle = spring.settlingDuration();
    EXPECT_GT(settle, 0.1);
    // The spring's own curve is only within 0.01 of its target at the settling time, while the run
    // below must finish on exactly 1.0, so the last step has to land on the target itself.
    EXPECT_NEAR(spring.valueAt(settle), 1.0, 0.01);
    EXPECT_DOUBLE_EQ(spring.valueAt(0), 0.0);
    double last = -1;
    bool finished = false;
    spring.run([&](double v) { last = v; }, [&] { finished = true; });
    advance(settle + 0.05);
    EXPECT_TRUE(finished);
    EXPECT_DOUBLE_EQ(last, 1.0);
}

TEST_F(AnimationTest, CrossfadeSetsTheTabIndexInItsCompletion) {
    Window window;
    auto* tabs = new TabViewController;
    tabs->setTransition(TabViewController::Transition::crossfade);
    tabs->addTabViewItem(new ViewController);
    tabs->addTabViewItem(new ViewController);
    window.setContentViewController(tabs);
    window.show();
    std::vector<int> reported;
    QObject::connect(tabs, &TabViewController::selectedTabViewItemIndexChanged,
                     [&](int index) { reported.push_back(index); });

    // The index changes when the fade completes, not when the choice is made, so readers of the
    // index see the old tab throughout the fade.
    tabs->setSelectedTabViewItemIndex(1);
    EXPECT_EQ(tabs->selectedTabViewItemIndex(), 0);
    advance(TabViewController::crossfadeDuration / 2);
    EXPECT_EQ(tabs->selectedTabViewItemIndex(), 0);
    // Half a fade plus a whole one makes 1.5 durations, safely past the end.
    advance(TabViewController::crossfadeDuration);
    EXPECT_EQ(tabs->selectedTabViewItemIndex(), 1);
    EXPECT_EQ(reported, std::vector<int>{1});
    auto* first = tabs->childViewControllers()[0]->view();
    auto* second = tabs->childViewControllers()[1]->view();
    EXPECT_FALSE(first->isVisible());
    EXPECT_TRUE(second->isVisible());
    // The hidden page must get its full alpha back too, or it would be transparent when chosen
    // again.
    EXPECT_EQ(alphaValue(*first), 1.0);
    EXPECT_EQ(alphaValue(*second), 1.0);
}

// Two tabs chosen within one fade: only the last one shows once the fades end.
TEST_F(AnimationTest, ASecondChoiceDuringTheFadeLeavesOnlyItsPageShown) {
    Window window;
    auto* tabs = new TabViewController;
    tabs->setTransition(TabViewController::Transition::crossfade);
    for (int i = 0; i < 3; ++i) tabs->addTabViewItem(new ViewController);
    window.setContentViewController(tabs);
    window.show();
    tabs->setSelectedTabViewItemIndex(1);
    advance(TabViewController::crossfadeDuration / 4);
    tabs->setSelectedTabViewItemIndex(2);
    // Together with the first quarter, 2.25 durations have passed since the first choice. That is
    // enough even if the second fade were to start only after the first had ended.
    advance(TabViewController::crossfadeDuration * 2);
    EXPECT_EQ(tabs->selectedTabViewItemIndex(), 2);
    const auto& pages = tabs->childViewControllers();
    EXPECT_FALSE(pages[0]->view()->isVisible());
    EXPECT_FALSE(pages[1]->view()->isVisible()) << "the page chosen first is left shown under the last";
    EXPECT_TRUE(pages[2]->view()->isVisible());
    EXPECT_EQ(alphaValue(*pages[2]->view()), 1.0);
}

}  // namespace
}  // namespace appkit
