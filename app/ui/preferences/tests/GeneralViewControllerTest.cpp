/*
 * Drives the General preferences pane through its own buttons and popups and checks what each
 * change leaves in the stored preferences, the visible rows, the tracked events and the posted
 * notifications. Each test calls open() to put a new pane into the window, acts on a control, and
 * lets runUntilIdle() finish the pending work before reading the stores back. One test adds a
 * logind stub on a private bus, so that sleep inhibitors are counted from the stub's log as well
 * as from the app's own figure.
 */
#include "PreferencesFixture.h"

#include "appkit/LoginItems.h"
#include "appkit/PowerAssertions.h"
#include "appkit/testing/PrivateBus.h"
#include "appkit/testing/SheetProbe.h"
#include "foundation/AppPreferences.h"
#include "foundation/AutoConnectVia.h"
#include "foundation/PreservedPreferences.h"
#include "kit/Appearance.h"
#include "preferences/GeneralViewController.h"

#include <QApplication>
#include <QFile>
#include <QThread>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include "foundation/testing/Prerequisite.h"

namespace korvex::test {
namespace {

// Has to be the identifier under which the app registers its login item. With another value
// autostartEntry() would look at the wrong path, and the checks that expect no entry would pass
// without proving anything.
constexpr const char* launcherId = "com.korvexvpn.KorvexVPNLauncher";

class GeneralViewControllerTest : public PreferencesFixture {
protected:
    GeneralViewControllerTest() {
        // The fixture owns the delegate and the application gets a raw pointer, so whoever
        // replaces delegate_ has to detach the old one first, as the inhibitor test does.
        delegate_ = std::make_unique<AppDelegate>(services_);
        application_->setDelegate(delegate_.get());
    }

    // Events go to recorder_, which is where the tests look them up. pane_ is a plain pointer that
    // this class never deletes, and a second call would replace it.
    GeneralViewController& open() {
        auto model = GeneralModel(PreservedPreferences::makeStandard(), AppPreferences::makeStandard(),
                                  EventTracker(recorder_, AppPreferences::makeStandard(), PreservedPreferences::makeStandard()));
        pane_ = new GeneralViewController(std::move(model));
        window_->setContentViewController(pane_);
        runUntilIdle();
        return *pane_;
    }
    static PreservedPreferences preference() { return PreservedPreferences::makeStandard(); }
    bool autostartEntry() const { return std::filesystem::exists(appkit::LoginItems::entryPath(launcherId)); }

    GeneralViewController* pane_ = nullptr;
};

TEST_F(GeneralViewControllerTest, OptionTitlesMapToOptionsAndTheSpecificLocationDefaultsToTheUnitedStates) {
    auto& pane = open();
    struct Case {
        int index;
        AutoConnectVia::Case stored;
        bool locationRow;
        double height;
    };
    // Both "recommended" entries share a title and store the first option.
    const std::vector<Case> cases{{3, AutoConnectVia::Location, true, 190},
                                  {1, AutoConnectVia::AutoSelect, false, 110},
                                  {2, AutoConnectVia::LastConnected, false, 110},
                                  {0, AutoConnectVia::AutoSelect, false, 110}};
    // Written to the store and not through the switch, so the pane is asked to work out its rows
    // again. With reconnect off the location label would stay dimmed even for the Location option.
    preference().setReconnectOnLaunch(true);
    pane.updateAutoConnectRows();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        pane.protocolPopup()->setCurrentIndex(c.index);
        // Qt emits activated only for a choice made by the user, not for setCurrentIndex(), so the
        // signal that the pane reacts to is sent by hand.
        emit pane.protocolPopup()->activated(c.index);
        runUntilIdle();
        EXPECT_EQ(static_cast<AutoConnectVia::Case>(preference().autoConnectVia()), c.stored);
        EXPECT_EQ(pane.locationPopupStackView()->isVisible(), c.locationRow);
        EXPECT_EQ(pane.autoConnectBoxHeight(), c.height);
        // The tolerance absorbs the rounding of colour channels: in 8 bits, 0.3 becomes 76/255 or
        // 77/255, which is 0.298 or 0.302.
        EXPECT_NEAR(pane.colorAutoConnectLocationLabel().alphaF(), c.locationRow ? 1.0 : 0.3, 0.01);
    }
    // The last option chosen was index 0, yet the location is still expected in the store:
    // choosing another option does not erase it.
    const auto location = preference().autoConnectServer();
    ASSERT_TRUE(location);
    EXPECT_EQ(location->id, "US");
    EXPECT_EQ(location->name, "United States");
    EXPECT_EQ(location->type, ServerType::Country);

    // Leaving the pane with the specific option but no location falls back to the recommended one.
    pane.setAutoConnectSelectedOption(QString::fromStdString(AutoConnectVia(AutoConnectVia::Location).localizedTitle()));
    pane.setAutoConnectLocation(nullptr);
    // Hiding the window stands for leaving the pane. No popup signal is sent, so the fallback has
    // to come from the disappearance itself.
    window_->hide();
    runUntilIdle();
    EXPECT_EQ(static_cast<AutoConnectVia::Case>(preference().autoConnectVia()), AutoConnectVia::AutoSelect);
}

TEST_F(GeneralViewControllerTest, AutoConnectSwitchShowsOrHidesTheRowsAndDimsTheLabels) {
    auto& pane = open();
    // With any other option the location label stays at 0.3 even when the switch is on, so
    // Location is needed for both labels to follow the switch.
    pane.setAutoConnectSelectedOption(QString::fromStdString(AutoConnectVia(AutoConnectVia::Location).localizedTitle()));
    for (const bool on : {true, false, true}) {
        SCOPED_TRACE(on);
        // click() toggles, so it is sent only when the switch is not yet in the wanted state.
        if (pane.btn_autoConnect()->isChecked() != on) pane.btn_autoConnect()->click();
        runUntilIdle();
        EXPECT_EQ(preference().reconnectOnLaunch(), on);
        EXPECT_EQ(pane.automaticLocationStackView()->isVisible(), on);
        EXPECT_NEAR(pane.colorAutoConnectOptionLabel().alphaF(), on ? 1.0 : 0.3, 0.01);
        EXPECT_NEAR(pane.colorAutoConnectLocationLabel().alphaF(), on ? 1.0 : 0.3, 0.01);
    }
}

TEST_F(GeneralViewControllerTest, LaunchAtLoginFollowsTheSwitchAndARefusalRevertsItWithTheSheet) {
    auto& pane = open();
    ASSERT_TRUE(pane.btn_launchStartUp()->isChecked());
    pane.btn_launchStartUp()->click();
    runUntilIdle();
    EXPECT_FALSE(preference().launchOnStartUp());
    EXPECT_FALSE(autostartEntry());
    pane.btn_launchStartUp()->click();
    runUntilIdle();
    EXPECT_TRUE(preference().launchOnStartUp());
    EXPECT_TRUE(autostartEntry());

    // A file where the autostart folder should be: the desktop refuses the change.
    pane.btn_launchStartUp()->click();
    runUntilIdle();
    // Guards the refusal case: an entry left over from the step before would mean the switch was
    // not off when the next click tries to turn it on.
    ASSERT_FALSE(autostartEntry());
    const auto folder = appkit::LoginItems::autostartDirectory();
    // The folder has to go first, since a file cannot be created under the name of an existing
    // directory. The unnamed stream closes at the end of its statement, so the file is in place
    // before the click.
    std::filesystem::remove_all(folder);
    std::ofstream(folder) << "not a folder";
    pane.btn_launchStartUp()->click();
    runUntilIdle();
    // The click asked for on; after the refusal both the switch and the stored value have to be
    // off again.
    EXPECT_FALSE(pane.btn_launchStartUp()->isChecked());
    EXPECT_FALSE(preference().launchOnStartUp());
    EXPECT_TRUE(sheetText().contains("The setting could not be changed")) << sheetText().toStdString();
}

TEST_F(GeneralViewControllerTest, AppearanceIsStoredTrackedAppliedAndAnnounced) {
    auto& pane = open();
    struct Case {
        int index;
        const char* theme;
        std::int64_t stored;
    };
    for (const auto& c : std::vector<Case>{{2, "dark", 2}, {1, "light", 1}, {0, "system", 0}}) {
        SCOPED_TRACE(c.theme);
        // Earlier steps may have posted the same notification, so the check is on the difference:
        // exactly one more for each change.
        const auto before = posted("KorvexVPNPreferences");
        pane.appearancePopup()->setCurrentIndex(c.index);
        emit pane.appearancePopup()->activated(c.index);
        runUntilIdle();
        EXPECT_EQ(AppPreferences::makeStandard().appearance(), c.stored);
        // Asserted, not just expected, because back() on an empty list is undefined.
        ASSERT_FALSE(recorder_->tracked("app_set_theme").empty());
        EXPECT_EQ(*recorder_->tracked("app_set_theme").back().properties.at("theme").toText(), c.theme);
        EXPECT_EQ(posted("KorvexVPNPreferences"), before + 1);
        // Compares the applied palette with what Appearance itself reports, so the "system" case
        // holds whatever the desktop's setting is.
        EXPECT_EQ(Appearance::paletteIsDark(QApplication::palette()), Appearance::isDark());
    }
    // Shows that paletteIsDark() can tell the two palettes apart; if it gave one answer for both,
    // the comparison in the loop would mean little.
    EXPECT_TRUE(Appearance::paletteIsDark(Appearance::palette(true)));
    EXPECT_FALSE(Appearance::paletteIsDark(Appearance::palette(false)));
}

TEST_F(GeneralViewControllerTest, ClearWhileConnectedShowsOnlyTheOneButtonSheet) {
    auto& pane = open();
    preference().setReconnectOnLaunch(true);
    setVPNState(kelvosdk::KelvoVPNState::Connected);
    pane.clearPreferencesButton()->click();
    runUntilIdle();
    EXPECT_EQ(sheetButtonCount(), 1);
    // Button 0 is the only one here and just closes the sheet: the setting survives and no refresh
    // is posted. Once disconnected, button 0 of the two is the one that confirms the clearing.
    ASSERT_TRUE(appkit::testing::pressAlertButton(window_.get(), 0));
    runUntilIdle();
    EXPECT_TRUE(preference().reconnectOnLaunch());
    EXPECT_EQ(posted("PreferencesRefreshed"), 0u);

    setVPNState(kelvosdk::KelvoVPNState::Disconnected);
    pane.clearPreferencesButton()->click();
    runUntilIdle();
    EXPECT_EQ(sheetButtonCount(), 2);
    ASSERT_TRUE(appkit::testing::pressAlertButton(window_.get(), 0));
    runUntilIdle();
    EXPECT_FALSE(preference().reconnectOnLaunch());
    EXPECT_EQ(posted("PreferencesRefreshed"), 1u);
}

TEST_F(GeneralViewControllerTest, ReloadAfterResetRestoresTheDefaultsAndRegistersTheLoginItem) {
    auto& pane = open();
    pane.btn_launchStartUp()->click();
    pane.btn_autoUpdate()->click();
    pane.btn_HideDockIcon()->click();
    pane.setAutoConnectSelectedOption(QString::fromStdString(AutoConnectVia(AutoConnectVia::Location).localizedTitle()));
    runUntilIdle();
    ASSERT_FALSE(autostartEntry());
    // The server has to be stored before the reset, or its absence afterwards would show nothing.
    ASSERT_TRUE(preference().autoConnectServer());
    EXPECT_EQ(recorder_->tracked("app_hide_dock_icon").size(), 1u);

    // The reset goes straight to the store and not through the pane's Clear button, so the
    // switches on screen have to follow the store without a call from here.
    preference().resetAccountSettings();
    runUntilIdle();
    EXPECT_TRUE(preference().launchOnStartUp());
    EXPECT_TRUE(autostartEntry());
    EXPECT_TRUE(pane.btn_launchStartUp()->isChecked());
    EXPECT_TRUE(preference().automaticallyCheckForUpdate());
    EXPECT_TRUE(pane.btn_autoUpdate()->isChecked());
    EXPECT_FALSE(preference().autoConnectServer());
    EXPECT_EQ(static_cast<AutoConnectVia::Case>(preference().autoConnectVia()), AutoConnectVia::AutoSelect);
    EXPECT_FALSE(AppPreferences::makeStandard().hideFromDock());
    EXPECT_FALSE(pane.btn_HideDockIcon()->isChecked());
}

// The inhibitor against a logind stand-in on a private bus: its own log says what it holds.
class IdleInhibitorTest : public GeneralViewControllerTest {
protected:
    // Counts inhibitors taken minus inhibitors released: two "Inhibit" lines and one "released"
    // line give 1. A log that cannot be opened counts as none held.
    int held() const {
        QFile file(log_);
        if (!file.open(QIODevice::ReadOnly)) return 0;
        int count = 0;
        for (const auto& line : QString::fromUtf8(file.readAll()).split('\n')) {
            if (line.contains("\"Inhibit\"")) ++count;
            if (line.contains("\"released\"")) --count;
        }
        return count;
    }
    // The stub sees a closed descriptor a moment later.
    int heldSettled(int expected) {
        // Polls up to 100 times at 20 ms, about two seconds, then returns a last reading, so a
        // failing check prints the real count.
        for (int i = 0; i < 100 && held() != expected; ++i) QThread::msleep(20);
        return held();
    }
    QString log_ = QString::fromStdString((home_.path() / "logind.log").string());
};

TEST_F(IdleInhibitorTest, AtMostOneIsHeldAcrossLaunchTogglesResetAndQuit) {
    appkit::testing::PrivateBus bus;
    if (!bus.isRunning()) {
        KORVEX_PREREQUISITE_MISSING(bus.error().toStdString());
    }
    auto logind = bus.startStub(QString(KORVEX_APPKIT_STUBS_DIR) + "/logind_stub.py", {log_}, "org.freedesktop.login1");
    ASSERT_TRUE(logind);
    appkit::PowerAssertions assertions(bus.connection());
    services_.powerAssertions = [&assertions] { return &assertions; };
    // Detached before the old delegate is destroyed, so the application is not left with a
    // dangling pointer. The delegate is built anew because the first one was made before
    // powerAssertions was set.
    application_->setDelegate(nullptr);
    delegate_ = std::make_unique<AppDelegate>(services_);
    application_->setDelegate(delegate_.get());

    // The stored setting is honoured at launch.
    preference().setPreventSleep(true);
    delegate_->applicationDidFinishLaunching();
    runUntilIdle();
    EXPECT_EQ(heldSettled(1), 1);

    auto& pane = open();
    ASSERT_TRUE(pane.btn_preventSleep()->isChecked());
    // The repeated true takes the else branch, which calls the handler with the switch already on.
    // That must not take a second inhibitor.
    for (const bool on : {false, true, true, false, true}) {
        SCOPED_TRACE(on);
        if (pane.btn_preventSleep()->isChecked() != on) pane.btn_preventSleep()->click();
        else pane.preventSleepChanged(pane.btn_preventSleep());
        runUntilIdle();
        EXPECT_EQ(preference().preventSleep(), on);
        // The stub's log and the app's own count are both checked, so a descriptor that stays open
        // after the app has forgotten it would show up.
        EXPECT_EQ(heldSettled(on ? 1 : 0), on ? 1 : 0);
        EXPECT_EQ(assertions.activeCount(), on ? 1u : 0u);
    }

    preference().resetAccountSettings();
    runUntilIdle();
    EXPECT_FALSE(pane.btn_preventSleep()->isChecked());
    EXPECT_EQ(heldSettled(0), 0);

    // Switched on again after the reset, so that termination has an inhibitor to release.
    pane.btn_preventSleep()->click();
    runUntilIdle();
    EXPECT_EQ(heldSettled(1), 1);
    delegate_->applicationWillTerminate();
    EXPECT_EQ(heldSettled(0), 0);
    EXPECT_EQ(assertions.activeCount(), 0u);
}

TEST_F(IdleInhibitorTest, WithoutLogindTheSwitchIsRevertedWithTheSheet) {
    // No stub is started and powerAssertions is not replaced here, so the request is expected to
    // fail and the switch and the store to return to off.
    auto& pane = open();
    pane.btn_preventSleep()->click();
    runUntilIdle();
    EXPECT_FALSE(pane.btn_preventSleep()->isChecked());
    EXPECT_FALSE(preference().preventSleep());
    EXPECT_TRUE(sheetText().contains("The setting could not be changed")) << sheetText().toStdString();
}

}  // namespace
}  // namespace korvex::test
