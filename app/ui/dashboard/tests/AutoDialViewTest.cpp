/*
 * Tests the countdown view that sits as an accessory in an alert sheet, with time driven by the
 * fixture's advance. Each test shows the sheet through showSheet, lets seconds pass, and checks
 * the sheet on the window, the codes answered or the stored connection id, which marks a
 * reconnect. The cases are a full countdown, an early answer, an answer that leaves the view
 * running, and a sheet waiting behind another.
 */
#include <QLabel>

#include "DashboardFixture.h"
#include "appkit/Alert.h"
#include "appkit/testing/SheetProbe.h"
#include "dashboard/AutoDialView.h"
#include "foundation/AppPreferences.h"

namespace korvex::test {
namespace {

class AutoDialViewTest : public DashboardFixture {
protected:
    // The kill-switch sheet as its builder shows it: the countdown as accessory, and a
    // completion that stops the countdown on every answer.
    void showSheet(bool invalidateOnAnswer = true) {
        alert_ = appkit::Alert::make();
        alert_->setMessageText("Unable to connect");
        alert_->addButtonWithTitle("Cancel");
        view_ = new AutoDialView;
        alert_->setAccessoryView(view_);
        alert_->beginSheetModal(window_.get(), [this, view = view_, invalidateOnAnswer](int code) {
            answers_.push_back(code);
            // The view is held by a guarded pointer, so an answer after its deletion skips the
            // stop.
            if (invalidateOnAnswer && view) view->stop();
        });
        runUntilIdle();
    }
    std::shared_ptr<appkit::Alert> otherSheet(std::vector<int>& answers) {
        auto other = appkit::Alert::make();
        other->setMessageText("Another question");
        other->addButtonWithTitle("OK");
        // The vector is captured by reference, so the caller must keep it alive until this sheet
        // has ended.
        other->beginSheetModal(window_.get(), [&answers](int code) { answers.push_back(code); });
        runUntilIdle();
        return other;
    }
    std::optional<std::string> connectionId() { return AppPreferences::makeStandard().onGoingConnectionId(); }

    std::shared_ptr<appkit::Alert> alert_;
    QPointer<AutoDialView> view_;
    std::vector<int> answers_;
};

TEST_F(AutoDialViewTest, CountsDownNineStepsThenEndsItsSheetAndReconnects) {
    showSheet();
    ASSERT_EQ(appkit::testing::sheetOn(window_.get()), &alert_->window());
    QStringList shown;
    // After tick n the text reads 10 - n: tick 1 shows 9 and tick 9 shows 1, with the sheet still
    // up and no id stored.
    for (int tick = 1; tick <= 9; ++tick) {
        advance(1.0);
        ASSERT_TRUE(view_);
        shown << view_->message()->text();
        EXPECT_EQ(appkit::testing::sheetOn(window_.get()), &alert_->window()) << tick;
        EXPECT_FALSE(connectionId().has_value()) << tick;
    }
    QStringList expected;
    for (int n = 9; n >= 1; --n) expected << QString("Reconnecting automatically in %1 seconds...").arg(n);
    EXPECT_EQ(shown, expected);

    advance(1.0);
    EXPECT_EQ(answers_, std::vector<int>{appkit::modalResponseStop});
    EXPECT_EQ(appkit::testing::sheetOn(window_.get()), nullptr);
    EXPECT_TRUE(connectionId().has_value());
    settle();

    const auto id = connectionId();
    // An unchanged id and a single answer after five more seconds show that the countdown does not
    // run again.
    advance(5.0);
    EXPECT_EQ(connectionId(), id);
    EXPECT_EQ(answers_.size(), 1u);
}

TEST_F(AutoDialViewTest, AnAnswerBeforeTheTenthTickStopsTheCountdown) {
    showSheet();
    advance(4.0);
    ASSERT_TRUE(pressSheetButton(0));
    EXPECT_EQ(answers_, std::vector<int>{appkit::alertFirstButtonReturn});
    // Four seconds have passed already, so ten more go well beyond the tenth tick.
    advance(10.0);
    EXPECT_FALSE(connectionId().has_value());
    EXPECT_EQ(answers_.size(), 1u);
}

TEST_F(AutoDialViewTest, WhenItsSheetIsGoneTheLastTickLeavesOtherSheetsAlone) {
    // With false, the answer does not stop the view, which leaves the countdown to notice by
    // itself that its sheet is gone.
    showSheet(false);
    advance(3.0);
    ASSERT_TRUE(pressSheetButton(0));
    std::vector<int> otherAnswers;
    auto other = otherSheet(otherAnswers);

    advance(10.0);
    EXPECT_EQ(appkit::testing::sheetOn(window_.get()), &other->window());
    EXPECT_TRUE(otherAnswers.empty());
    EXPECT_FALSE(connectionId().has_value());
    // Ended while otherAnswers is still in scope, since the sheet's completion writes to it.
    window_->endSheet(&other->window());
    runUntilIdle();
}

TEST_F(AutoDialViewTest, ASheetQueuedBehindAnotherCountsOnlyOnceItShows) {
    std::vector<int> otherAnswers;
    auto other = otherSheet(otherAnswers);
    showSheet();
    ASSERT_EQ(appkit::testing::sheetOn(window_.get()), &other->window());
    const auto initial = view_->message()->text();
    // Fifteen seconds outlast a whole countdown, so one started at creation would have finished
    // here.
    advance(15.0);
    EXPECT_EQ(view_->message()->text(), initial) << "no count while waiting";
    EXPECT_TRUE(answers_.empty());

    window_->endSheet(&other->window());
    runUntilIdle();
    ASSERT_EQ(appkit::testing::sheetOn(window_.get()), &alert_->window());
    // Nine seconds after the sheet appears the text reads 1, so the earlier fifteen were not
    // counted.
    advance(9.0);
    ASSERT_TRUE(view_);
    EXPECT_EQ(view_->message()->text(), "Reconnecting automatically in 1 seconds...");
    EXPECT_FALSE(connectionId().has_value());
    advance(1.0);
    EXPECT_EQ(answers_, std::vector<int>{appkit::modalResponseStop});
    EXPECT_EQ(appkit::testing::sheetOn(window_.get()), nullptr);
    EXPECT_TRUE(connectionId().has_value());
}

}  // namespace
}  // namespace korvex::test
