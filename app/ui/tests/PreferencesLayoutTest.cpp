// The preferences window on each pane, and the main window's Preferences page with the panes'
// sheets, reached the way a user reaches them: the dashboard's error bar opens the window on
// Protocols, its tab bar switches panes, the tab bar's Preferences button shows the page.

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>

#include "WholeWindowLayoutFixture.h"
#include "appkit/testing/SheetProbe.h"
#include "foundation/AppPreferences.h"
#include "kit/SwitchBox.h"
#include "preferences/AdvancedPreferencesController.h"
#include "preferences/GeneralViewController.h"
#include "preferences/Preferences1ViewController.h"
#include "preferences/PreferencesScreens.h"
#include "preferences/PreferencesViewController.h"
#include "preferences/PreferencesWindowController.h"
#include "preferences/ProtocolsViewController.h"
#include "support/SupportScreens.h"
#include "support/TroubleshootViewController.h"

namespace korvex::test {
namespace {

// Opens the preferences window and the main window's Preferences page through their buttons, and
// checks each pane and sheet they show. Tests first store preferences and extension statuses, then
// click, settle and look up the controller that should now be there. The preferences window is
// separate from the main one, so its scenes go through checkPreferences(), while the page and its
// sheets use the fixture's check(). Both tabs() and checkPreferences() work on the window that is
// open at that moment, so something must have opened it before they are called.
class PreferencesLayoutTest : public WholeWindowLayoutFixture {
protected:
    // The base constructor has already built the main window when this runs, but no test body has
    // yet selected the Preferences tab or opened the window.
    PreferencesLayoutTest() { registerPreferencesScreens(); }
    ~PreferencesLayoutTest() override {
        // This runs before the fixture's destructor, so the preferences window is gone while the
        // main window and the dashboard still exist.
        SessionLogout::closePreferencesWindows();
        runUntilIdle();
    }

    // The tests expect (0, 1) to give the not-installed badge and (1, 1), once automatic is
    // chosen, the installed one.
    void statuses(std::int64_t openVPN, std::int64_t wireGuard) {
        auto app = AppPreferences::makeStandard();
        app.setOpenVPNSystemExtensionStatus(openVPN);
        app.setWgSystemExtensionStatus(wireGuard);
        runUntilIdle();
    }
    static void click(QAbstractButton* button) {
        // A null button fails the test but returns from this helper only, so the caller goes on.
        // click() acts at once, needs no visible button and does nothing on a disabled one.
        ASSERT_NE(button, nullptr);
        button->click();
    }
    // The preferences window is a window of its own: checked and pictured whole, like the main one.
    void checkPreferences(const QString& scene) {
        // Time moves on before the window is looked up, so one that is still opening is found and
        // pictured at rest.
        advance(1.0);
        settle();
        auto* window = PreferencesWindowController::openWindow();
        ASSERT_NE(window, nullptr) << scene.toStdString();
        checkWindow(*window, scene);
    }
    PreferencesViewController& tabs() {
        // Only for use while the window is open: openWindow() is null otherwise, as the
        // kill-switch test asserts after closing it.
        return *qobject_cast<PreferencesViewController*>(PreferencesWindowController::openWindow()->contentViewController());
    }
};

TEST_F(PreferencesLayoutTest, TheWindowFitsEachPaneOpenedFromTheDashboard) {
    PreservedPreferences::makeStandard().setAutomaticProtocol(false);
    statuses(0, 1);
    AppError error = failure(std::nullopt);
    // The general failure record is turned into one whose button leads to the protocols; its code,
    // title and message stay as they were.
    error.action = "show-protocols-screen";
    error.primaryCta = "Change Protocol";
    fail(error);
    click(home().notificationBar()->view()->findChild<QPushButton*>("primaryButton"));
    settle();
    ASSERT_NE(PreferencesWindowController::openWindow(), nullptr) << "the error bar opens the window";
    // Tab indices count from zero: 1 is Protocols, and 2, used further down, is Advanced.
    EXPECT_EQ(tabs().selectedTabViewItemIndex(), 1);
    EXPECT_EQ(tabs().protocolBadge(), PreferencesViewController::notInstalledBadge);
    checkPreferences("preferences-window-protocols-manual");

    auto* protocols = tabs().findChild<ProtocolsViewController*>();
    ASSERT_NE(protocols, nullptr);
    // Drawn with the kit's controls: a pull-down list that marks no entry, the General pane's switch.
    for (QAction* entry : protocols->protocolPopup()->menu()->actions())
        EXPECT_FALSE(entry->isCheckable()) << entry->text().toStdString();
    EXPECT_NE(qobject_cast<SwitchBox*>(protocols->fallbackSwitch()), nullptr);
    statuses(1, 1);
    click(protocols->btnAutomatic());
    settle();
    EXPECT_TRUE(PreservedPreferences::makeStandard().automaticProtocol());
    EXPECT_EQ(tabs().protocolBadge(), PreferencesViewController::installedBadge);
    checkPreferences("preferences-window-protocols-automatic");

    // Stored before the Advanced tab is clicked, so the pane comes up with its kill switch already
    // on.
    PreservedPreferences::makeStandard().setEnableIKS(true);
    click(tabs().tabButton(2));
    settle();
    auto* advanced = tabs().findChild<AdvancedPreferencesController*>();
    ASSERT_NE(advanced, nullptr);
    EXPECT_TRUE(advanced->killSwitch()->isChecked());
    for (QCheckBox* setting : {advanced->pingSwitch(), advanced->killSwitch(), advanced->personaliseSwitch()})
        EXPECT_NE(qobject_cast<SwitchBox*>(setting), nullptr) << setting->objectName().toStdString();
    checkPreferences("preferences-window-advanced-kill-switch");

    // Tabs 1 and 2 were pictured above, so only these are left.
    for (int index : {0, 3, 4}) {
        click(tabs().tabButton(index));
        checkPreferences(QString("preferences-window-tab-%1").arg(index));
    }
}

// The window's other roads: the WireGuard kill-switch bar's button opens it on Advanced, and
// troubleshooting's switch-to-automatic screen on Protocols.
TEST_F(PreferencesLayoutTest, TheKillSwitchBarAndTroubleshootingOpenTheWindow) {
    registerSupportScreens();
    fail(AppError::wireGuardKillSwitchError());
    auto* primary = home().notificationBar()->view()->findChild<QPushButton*>("primaryButton");
    ASSERT_NE(primary, nullptr);
    ASSERT_TRUE(primary->isVisible()) << "the kill-switch record has a button";
    check("dashboard-wireguard-kill-switch-bar");
    click(primary);
    settle();
    ASSERT_NE(PreferencesWindowController::openWindow(), nullptr);
    EXPECT_EQ(tabs().selectedTabViewItemIndex(), 2);
    checkPreferences("preferences-window-from-kill-switch-bar");
    // The window from the first route must be gone, or the assertions on the second would be met
    // by it even if troubleshooting opened nothing.
    SessionLogout::closePreferencesWindows();
    runUntilIdle();
    ASSERT_EQ(PreferencesWindowController::openWindow(), nullptr);

    PreservedPreferences::makeStandard().setAutomaticProtocol(false);
    fail(failure("Contact Support"));
    center_->post("RequestTroubleshootForUTC", std::any{});
    settle();
    auto* troubleshoot = appMain().findChild<TroubleshootViewController*>();
    ASSERT_NE(troubleshoot, nullptr);
    // The loading flag and the status are set by hand, so the screen follows from a valid user and
    // the stored automaticProtocol of false, as the assertion below expects.
    troubleshoot->loading = false;
    troubleshoot->showStatus(TroubleshootModel::UserStatus::Valid);
    settle();
    ASSERT_EQ(troubleshoot->screen(), TroubleshootViewController::Screen::switchAutomaticProtocol);
    click(troubleshoot->buttonPrimary);
    settle();
    ASSERT_NE(PreferencesWindowController::openWindow(), nullptr) << "openAppPreferences opens the window";
    EXPECT_EQ(tabs().selectedTabViewItemIndex(), 1);
    checkPreferences("preferences-window-from-troubleshooting");
}

TEST_F(PreferencesLayoutTest, ThePreferencesPageAndThePanesSheetsFitTheMainWindow) {
    PreservedPreferences::makeStandard().setAutomaticProtocol(false);
    statuses(1, 3);
    select(Tab::Prefences);
    auto* page = appMain().findChild<Preferences1ViewController*>();
    ASSERT_NE(page, nullptr) << "the registered page, not a placeholder";
    check("page-preferences-general");
    // The other appearance chosen on the page, as a user switches it: the open pages follow.
    auto* general = qobject_cast<GeneralViewController*>(page->detailViewController());
    ASSERT_NE(general, nullptr);
    auto* appearance = general->appearancePopup();
    // The entries use the numbers the fixture stores for the appearance: 1 is light and 2 is dark.
    // A dark run therefore switches to 1.
    const int other = dark() ? 1 : 2;
    appearance->setCurrentIndex(other);
    // Qt emits activated() only for a user's choice, not for setCurrentIndex(), so the signal is
    // sent by hand.
    emit appearance->activated(other);
    settle();
    // dark() reads the environment and keeps naming the run's own appearance, so the one applied
    // must now be its opposite.
    EXPECT_EQ(Appearance::isDark(), !dark());
    check("page-preferences-general-switched");
    // Back to the run's own appearance, so that the remaining scenes are pictured in it.
    appearance->setCurrentIndex(dark() ? 2 : 1);
    emit appearance->activated(dark() ? 2 : 1);
    settle();
    select(Tab::Prefences);
    click(page->btn_protocol());
    check("page-preferences-protocols");
    auto* protocols = qobject_cast<ProtocolsViewController*>(page->detailViewController());
    ASSERT_NE(protocols, nullptr);
    click(protocols->systemExtensionButton());
    settle();
    check("sheet-preferences-approve-services");
    endSheets();
    click(protocols->fallbackSwitch());
    check("sheet-preferences-fallback");
    endSheets();
    // Changed in the store, behind the pane's back. Going to Advanced and returning brings the
    // Protocols pane up again, and the controller is looked up afresh because it need not be the
    // same object.
    PreservedPreferences::makeStandard().setAutomaticProtocol(true);
    click(page->btn_advance());
    click(page->btn_protocol());
    protocols = qobject_cast<ProtocolsViewController*>(page->detailViewController());
    click(protocols->btnManual());
    check("sheet-preferences-leave-automatic");
    endSheets();

    click(page->btn_advance());
    check("page-preferences-advanced");
    auto* advanced = qobject_cast<AdvancedPreferencesController*>(page->detailViewController());
    ASSERT_NE(advanced, nullptr);
    click(advanced->clearButton());
    check("sheet-preferences-clear");
    endSheets();
    state(KelvoConnectionState::Connected, kelvosdk::KelvoVPNState::Connected);
    // After the change of state the tab is selected again and both page and pane are looked up
    // anew, rather than relying on the earlier pointers. The kill switch is then clicked while
    // connected.
    select(Tab::Prefences);
    page = appMain().findChild<Preferences1ViewController*>();
    click(page->btn_advance());
    advanced = qobject_cast<AdvancedPreferencesController*>(page->detailViewController());
    click(advanced->killSwitch());
    check("sheet-preferences-kill-switch-refused");
    endSheets();
    click(page->aboutButton());
    check("page-preferences-about");
}

}  // namespace
}  // namespace korvex::test
