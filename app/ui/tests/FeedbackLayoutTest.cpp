// The feedback prompt on the dashboard and the rating sheet over it, inside the real main window.

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "WholeWindowLayoutFixture.h"
#include "feedback/ConnectionRating.h"
#include "feedback/DashboardFeedbackController.h"
#include "feedback/FeedbackContainerController.h"
#include "feedback/FeedbackScreens.h"

namespace korvex::test {
namespace {

// Registered before any window is built, as the composition root does.
const bool registered = [] {
    // Runs during static initialisation, before main creates the QApplication, so the registration
    // has to work without one.
    registerFeedbackScreens();
    return true;
}();

class FeedbackLayoutTest : public WholeWindowLayoutFixture {
protected:
    // Looks the prompt up afresh on each call, because the container can close it and open
    // another. Null means there is no container or it is not showing the prompt; do not keep the
    // pointer across a click on the feedback button.
    DashboardFeedbackController* prompt() {
        auto* container = home().findChild<FeedbackContainerController*>();
        return container ? qobject_cast<DashboardFeedbackController*>(container->showingController()) : nullptr;
    }
};

TEST_F(FeedbackLayoutTest, ThePromptOnTheDashboardAndTheRatingSheetFit) {
    ASSERT_TRUE(registered);
    // Stored before the state changes, so the connection already has its id when Connected opens
    // the prompt.
    AppPreferences::makeStandard().setOnGoingConnectionId("layout-1");
    state(KelvoConnectionState::Connected, kelvosdk::KelvoVPNState::Connected);
    ASSERT_NE(prompt(), nullptr) << "the prompt did not open on Connected";
    ASSERT_TRUE(prompt()->viewFeedback->isVisible());
    check("feedback-prompt");
    auto* container = home().findChild<FeedbackContainerController*>();
    // The same button toggles the prompt: this click closes it, and the second one brings it back
    // once the clock has moved on a second.
    QTest::mouseClick(container->feedbackButton, Qt::LeftButton);
    check("feedback-button-closed");
    ASSERT_EQ(prompt(), nullptr);
    QTest::mouseClick(container->feedbackButton, Qt::LeftButton);
    advance(1.0);
    ASSERT_NE(prompt(), nullptr);

    QTest::mouseClick(prompt()->thumbsDownButton, Qt::LeftButton);
    runUntilIdle();
    auto* sheet = window().attachedSheet();
    ASSERT_NE(sheet, nullptr);
    auto* rating = qobject_cast<ConnectionRating*>(sheet->contentViewController());
    ASSERT_NE(rating, nullptr);
    // Submitting with no reason chosen must leave the sheet open with its error showing; the steps
    // after this go on using the same sheet.
    QTest::mouseClick(rating->submitButton, Qt::LeftButton);
    check("feedback-rating-sheet-error");
    rating->selectReason(2);
    rating->messageBox->setText("A streaming site");
    check("feedback-rating-sheet-reason");
    // Leaves through Cancel, so the reason and text just entered are not submitted, and the next
    // check sees the dashboard prompt without the sheet over it.
    QTest::mouseClick(rating->cancelButton, Qt::LeftButton);
    check("feedback-prompt-thanks");
}

}  // namespace
}  // namespace korvex::test
