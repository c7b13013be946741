/*
 * Drives the feedback button's model through connection changes, clicks and answers, with the main
 * queue replaced by a run loop that moves only when a test advances it. The preferences hold the
 * answered and ongoing ids, which a test sets before sending the event that reads them. That makes
 * the pause after an answer testable to the millisecond without waiting.
 */
#include <gtest/gtest.h>

#include "StoreFixture.h"
#include "feedback/FeedbackContainerModel.h"
#include "foundation/DispatchQueue.h"
#include "foundation/ManualRunLoop.h"

using namespace korvex;
using State = KelvoConnectionState;

namespace {

// An absent id compares like any other value: two absent ids match, while one absent and one
// present differ, whichever side is empty.
TEST(FeedbackDue, TheAnsweredAndCurrentIdsMustDiffer) {
    using Id = std::optional<std::string>;
    const std::vector<std::tuple<Id, Id, bool>> cases{
        {std::nullopt, std::nullopt, false},
        {"c-1", std::nullopt, true},
        {std::nullopt, "c-1", true},
        {"c-1", "c-1", false},
        {"c-1", "c-2", true},
    };
    for (const auto& [answered, ongoing, due] : cases)
        EXPECT_EQ(FeedbackContainerModel::isFeedbackDue(answered, ongoing), due)
            << answered.value_or("-") << " / " << ongoing.value_or("-");
}

class FeedbackContainerModelTest : public test::StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        User::makeStandard().setVpnUsername("ada");
        previous_ = foundation::DispatchQueue::mainDriver();
        // Installed before the model exists, so that the timer it schedules later runs on this
        // loop.
        foundation::DispatchQueue::installMainDriver(loop_);
        model_ = std::make_unique<FeedbackContainerModel>(AppPreferences::makeStandard(),
                                                          PreservedPreferences::makeStandard());
        model_->setOnChange([this] { ++changes_; });
    }
    void TearDown() override {
        // The model goes first, which invalidates a pause timer still waiting. The loop is then
        // drained while it is still the main driver, and only after that is the earlier driver put
        // back.
        model_.reset();
        loop_->runUntilIdle();
        foundation::DispatchQueue::installMainDriver(previous_);
        StoreFixture::TearDown();
    }

    void connectionIds(std::optional<std::string> answered, std::optional<std::string> ongoing) {
        auto app = AppPreferences::makeStandard();
        app.setLastFeedbackConnectionId(answered);
        app.setOnGoingConnectionId(ongoing);
    }

    std::shared_ptr<foundation::ManualRunLoop> loop_ = std::make_shared<foundation::ManualRunLoop>();
    std::shared_ptr<foundation::MainQueueDriver> previous_;
    std::unique_ptr<FeedbackContainerModel> model_;
    int changes_ = 0;
};

TEST_F(FeedbackContainerModelTest, ConnectedShowsWhenDueAndOpensThePromptWithoutEverClosingIt) {
    EXPECT_TRUE(model_->hidden());
    EXPECT_FALSE(model_->promptOpen());

    connectionIds("c-1", "c-2");
    // c-1 was answered and c-2 is current, so the button shows and the prompt opens without a
    // click.
    model_->connectionStateChanged(State::Connected);
    EXPECT_FALSE(model_->hidden());
    EXPECT_TRUE(model_->promptOpen());
    // A repeated Connected (reconnect, state refresh) leaves the open prompt open,
    // and does not reopen one the user closed.
    model_->connectionStateChanged(State::Connected);
    EXPECT_TRUE(model_->promptOpen());
    model_->buttonClicked();
    model_->connectionStateChanged(State::Connected);
    EXPECT_FALSE(model_->promptOpen());
    // Opens the prompt again, so the next check can show that Connecting leaves it open and
    // Disconnected closes it.
    model_->buttonClicked();

    model_->connectionStateChanged(State::Connecting);
    EXPECT_TRUE(model_->promptOpen());
    model_->connectionStateChanged(State::Disconnected);
    EXPECT_FALSE(model_->promptOpen());
    EXPECT_TRUE(model_->hidden());

    // A new connection opens it again.
    connectionIds("c-1", "c-3");
    model_->connectionStateChanged(State::Connected);
    EXPECT_TRUE(model_->promptOpen());
    model_->connectionStateChanged(State::Disconnected);

    // Answered already: the button stays hidden and nothing opens behind it.
    connectionIds("c-4", "c-4");
    model_->connectionStateChanged(State::Connected);
    EXPECT_TRUE(model_->hidden());
    EXPECT_FALSE(model_->promptOpen());

    // Once the question is settled, Connected only shows the button.
    connectionIds("c-4", "c-5");
    // The ids still differ, c-4 against c-5, so this flag alone keeps the prompt from opening.
    PreservedPreferences::makeStandard().setDesiredOutcomeAchieved(true);
    model_->connectionStateChanged(State::Connected);
    EXPECT_FALSE(model_->hidden());
    EXPECT_FALSE(model_->promptOpen());
}

TEST_F(FeedbackContainerModelTest, ClicksToggleUntilAnAnswerThenPauseForThreePointTwoSeconds) {
    connectionIds(std::nullopt, "c-1");
    model_->sdkInitialized(2);
    EXPECT_TRUE(model_->hidden()) << "not connected";
    // Status 3 shows the button but does not open the prompt, which is why the first click below
    // opens it.
    model_->sdkInitialized(3);
    EXPECT_FALSE(model_->hidden());

    model_->buttonClicked();
    EXPECT_TRUE(model_->promptOpen());
    model_->buttonClicked();
    EXPECT_FALSE(model_->promptOpen());
    // The third click leaves the prompt open, so the pause has something to close when it ends.
    model_->buttonClicked();

    model_->feedbackGiven();
    EXPECT_FALSE(model_->shouldInteract());
    // One millisecond short of the 3.2 second pause; the later advance by 1 reaches 3200 and fires
    // the timer.
    loop_->advance(std::chrono::milliseconds(3199));
    model_->buttonClicked();
    EXPECT_TRUE(model_->promptOpen()) << "a click during the pause does nothing";
    EXPECT_FALSE(model_->hidden());

    loop_->advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(model_->shouldInteract());
    EXPECT_FALSE(model_->promptOpen());
    EXPECT_TRUE(model_->hidden());
    // Clicks depend on shouldInteract alone, so this one toggles the prompt even though the button
    // is hidden.
    model_->buttonClicked();
    EXPECT_TRUE(model_->promptOpen());
}

TEST_F(FeedbackContainerModelTest, PauseOutlivesNoModelAndDetailPanelClosesOnlyWhenOpened) {
    connectionIds(std::nullopt, "c-1");
    model_->connectionStateChanged(State::Connected);
    ASSERT_TRUE(model_->promptOpen());
    // Only the panel's opening closes the prompt; its closing changes nothing.
    model_->connectionDetailOpened(false);
    EXPECT_TRUE(model_->promptOpen());
    model_->connectionDetailOpened(true);
    EXPECT_FALSE(model_->promptOpen());

    // The timer holds the model weakly: a model gone before it fires is left alone.
    model_->feedbackGiven();
    model_.reset();
    // Four seconds is past the 3.2 second pause, so a timer that was still scheduled would have
    // come due by now.
    loop_->advance(std::chrono::seconds(4));
    EXPECT_EQ(loop_->pendingCount(), 0u);
}

}  // namespace
