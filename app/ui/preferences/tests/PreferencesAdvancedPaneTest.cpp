/*
 * Drives the advanced preferences pane through its own controls and checks what follows in the
 * stored preferences, the switches, the alert sheets and the installer calls. open() puts a new
 * pane into the fixture's window, the test clicks, and the queues are pumped before anything
 * delayed is checked. Stored values are read through a new PreservedPreferences at each check, so
 * the tests look at the store and not at what the pane remembers.
 */
#include <gtest/gtest.h>

#include "PanesFixture.h"
#include "appkit/testing/SheetProbe.h"
#include "foundation/PreservedPreferences.h"
#include "kelvosdk/testing/KelvoControl.h"
#include "preferences/AdvancedPreferencesController.h"

namespace korvex::test {
namespace {

class AdvancedPaneTest : public PreferencesFixture {
protected:
    AdvancedPreferencesController& open() {
        // The pane is handed to the window and not deleted here. Use the returned reference only
        // until the next open(), which replaces the window's content.
        auto* pane = new AdvancedPreferencesController(AdvancedPreferencesModel::makeDefault());
        window_->setContentViewController(pane);
        settle();
        return *pane;
    }
    // The helper's installer runs on a queue of its own; its answer comes back on the main queue.
    void finishInstall() {
        settle();
        // The first settle() lets the click's work reach the install queue, this empty block waits
        // behind it, and the second settle() runs the answer on the main queue. Without the wait
        // the checks could run before the installer has answered.
        AdvancedPreferencesModel::installQueue().sync([] {});
        settle();
    }
};

TEST_F(AdvancedPaneTest, KillSwitchCannotChangeWhileConnectingOrConnected) {
    // Each round ends by closing the sheet and going back to Disconnected, so the second state
    // starts without a leftover alert.
    for (const auto state : {kelvosdk::KelvoVPNState::Connecting, kelvosdk::KelvoVPNState::Connected}) {
        SCOPED_TRACE(static_cast<int>(state));
        auto& pane = open();
        control_->setState(state);
        settle();
        pane.killSwitch()->click();
        settle();
        EXPECT_FALSE(pane.killSwitch()->isChecked());
        EXPECT_FALSE(PreservedPreferences::makeStandard().enableIKS());
        EXPECT_TRUE(sheetText().startsWith(appkit::Strings::localized("alert.iks.cannot.change.title")));
        EXPECT_EQ(pkexecCalls(), "");
        window_->endSheet(window_->attachedSheet());
        control_->setState(kelvosdk::KelvoVPNState::Disconnected);
        settle();
    }
}

TEST_F(AdvancedPaneTest, KillSwitchWithoutHelperInstallsOffTheMainThreadAndFollowsTheResult) {
    auto& pane = open();
    EXPECT_EQ(pane.helperReadiness()->text(), appkit::Strings::localized("helpertool.unavailable"));

    // The installer fails: off in the store and on screen, the red line for two seconds.
    pkexecAnswers(1);
    pane.killSwitch()->click();
    finishInstall();
    EXPECT_NE(pkexecCalls().find("KorvexServicesInstaller"), std::string::npos) << pkexecCalls();
    EXPECT_FALSE(PreservedPreferences::makeStandard().enableIKS());
    EXPECT_FALSE(pane.killSwitch()->isChecked());
    EXPECT_EQ(pane.labelHelpertoolStatus()->text(), appkit::Strings::localized("helpertool.not.installed"));
    EXPECT_EQ(pane.helperToolHeight(), AdvancedPreferencesController::helperStatusHeight);
    // Moves the test's clock by the full display time, so the status line is gone again without a
    // real two-second wait.
    advance(AdvancedPreferencesController::helperStatusDuration);
    runUntilIdle();
    EXPECT_EQ(pane.helperToolHeight(), 0);

    // The installer succeeds but nothing answers afterwards: still not installed.
    pkexecAnswers(0);
    pane.killSwitch()->click();
    finishInstall();
    // Exit code 0 alone does not count as installed. Storing the preference as on here would claim
    // a kill switch that no helper enforces.
    EXPECT_FALSE(PreservedPreferences::makeStandard().enableIKS());
    EXPECT_FALSE(pane.killSwitch()->isChecked());
}

TEST_F(AdvancedPaneTest, KillSwitchOffStoresOffEvenWithoutAHelperAndSaysNothingFalse) {
    // Stored before the pane opens, so the switch starts checked and the click below turns it off,
    // not on.
    PreservedPreferences::makeStandard().setEnableIKS(true);
    auto& pane = open();
    EXPECT_TRUE(pane.killSwitch()->isChecked()) << "the stored preference";
    pane.killSwitch()->click();
    settle();
    EXPECT_FALSE(PreservedPreferences::makeStandard().enableIKS());
    EXPECT_EQ(appkit::testing::sheetOn(window_.get()), nullptr) << "no rules reported loaded, no warning";
}

TEST_F(AdvancedPaneTest, PingPostsItsBoolAndClearingResetsTheSwitches) {
    auto& pane = open();
    std::vector<bool> pings;
    auto token = center_->addObserver(AdvancedPreferencesController::EnablePingChangedNotification,
                                      [&](const foundation::Notification& n) {
                                          // The pointer form of any_cast gives null for another
                                          // type, so an object that is not exactly a bool is left
                                          // out and the comparison below fails.
                                          if (auto* on = std::any_cast<bool>(&n.object)) pings.push_back(*on);
                                      });
    pane.pingSwitch()->click();
    pane.pingSwitch()->click();
    EXPECT_EQ(pings, (std::vector<bool>{true, false}));
    // Two clicks brought the switch back to off; this third one leaves ping on, so that clearing
    // has something to reset.
    pane.pingSwitch()->click();
    pane.personaliseSwitch()->click();
    EXPECT_TRUE(PreservedPreferences::makeStandard().enablePing());

    // Clearing while connected only warns; disconnected it asks, then resets.
    control_->setState(kelvosdk::KelvoVPNState::Connected);
    settle();
    pane.clearButton()->click();
    runUntilIdle();
    EXPECT_TRUE(sheetText().startsWith(appkit::Strings::localized("clear.preference.alert.connected.title")));
    window_->endSheet(window_->attachedSheet());
    EXPECT_TRUE(PreservedPreferences::makeStandard().enablePing());
    control_->setState(kelvosdk::KelvoVPNState::Disconnected);
    settle();
    pane.clearButton()->click();
    runUntilIdle();
    EXPECT_TRUE(sheetText().startsWith(appkit::Strings::localized("clear.preference.alert.title")));
    // Button 0 confirms the reset. The test stops if it cannot be pressed, because the checks
    // below would only repeat that failure.
    ASSERT_TRUE(pressSheetButton(0));
    settle();
    EXPECT_FALSE(PreservedPreferences::makeStandard().enablePing());
    EXPECT_FALSE(pane.pingSwitch()->isChecked());
    EXPECT_FALSE(pane.personaliseSwitch()->isChecked());
    // isVisibleTo() asks whether the button would show along with the pane's view, so the answer
    // does not depend on the window being on screen.
    EXPECT_FALSE(pane.runtimeSupportButton()->isVisibleTo(pane.view()));
}

}  // namespace
}  // namespace korvex::test
