// The separate preferences window in the assembled app, reached as a user reaches it: the
// Settings button's menu in the tab bar, then Ctrl+, once it is closed; in the light and the
// dark appearance, with pictures of the window and its panes checked like the main window's.

#include "AssembledAppFixture.h"

#include "appkit/Window.h"
#include "appkit/testing/LayoutCheck.h"
#include "foundation/AppPreferences.h"
#include "preferences/AdvancedPreferencesController.h"
#include "preferences/PreferencesViewController.h"
#include "preferences/PreferencesWindowController.h"
#include "shell/AppMainViewController.h"
#include "shell/SplashViewController.h"
#include "shell/TabsViewController.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <cstdlib>
#include <functional>

namespace korvex::test {
namespace {

using Tab = AppMainViewController::Tab;

// Takes one walk, road(), through both appearances: the main window, the Settings button's menu,
// the separate window and its panes, then the shortcut. The main window and the preferences window
// are checked by the same picture(), which is why it takes the window as an argument. Whether a
// preferences window exists is read from the static openWindow(), and panes() goes through it on
// each call, so a null result also tells that the window is closed.
class PreferencesRoadTest : public AssembledAppFixture {
protected:
    AppMainViewController* appMain() const { return findController<AppMainViewController>(); }
    // Ask again after each opening instead of keeping the pointer, since a closed window is
    // replaced by another one. The cast also gives null if the window holds a different kind of
    // controller.
    static PreferencesViewController* panes() {
        auto* window = PreferencesWindowController::openWindow();
        return window ? qobject_cast<PreferencesViewController*>(window->contentViewController()) : nullptr;
    }
    void picture(appkit::Window& window, const QString& name) {
        advance(1.0);
        settle();
        auto faults = appkit::testing::layoutFaults(window);
        // Contrast faults join the layout faults in one list, so a single failure message shows
        // both.
        faults += appkit::testing::contrastFaults(window, name);
        EXPECT_TRUE(faults.isEmpty()) << name.toStdString() << ":\n  " << faults.join("\n  ").toStdString();
        if (const char* folder = std::getenv("KORVEX_WINDOW_PICTURES"))
            appkit::testing::windowPicture(window).save(QString::fromUtf8(folder) + "/" + name + ".png");
    }

    void road(bool dark) {
        const QString suffix = dark ? "-dark" : "";
        auto preferences = AppPreferences::makeStandard();
        // The appearance and both service statuses are stored before startApp(), so the app finds
        // them when it starts.
        preferences.setAppearance(dark ? 2 : 1);
        // One service still waits for approval: the window opens on Protocols.
        preferences.setWgSystemExtensionStatus(1);
        preferences.setOpenVPNSystemExtensionStatus(3);
        startApp();
        advance(SplashViewController::handOverDelay + 0.5);
        settle();
        AppMainViewController* main = nullptr;
        ASSERT_TRUE(waitFor([&] { return (main = appMain()) && main->tabsController(); }));
        picture(*mainWindow(), "road-preferences-dashboard" + suffix);

        auto* settings = main->tabsController()->button(Tab::Prefences);
        QTest::mouseClick(settings, Qt::LeftButton);
        settle();
        // Checked before the menu is used, so that the window found later can only have come from
        // the menu's entry.
        EXPECT_EQ(PreferencesWindowController::openWindow(), nullptr) << "a click shows the Settings page";
        // The signal is emitted directly in place of a right click, with a point in the button's
        // own coordinates.
        emit settings->customContextMenuRequested(settings->rect().center());
        settle();
        // The menu must open without blocking: if the slot ran it with exec(), the emit would not
        // return while the menu is up, and no popup would be found here.
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr) << "the Settings button's menu is up";
        EXPECT_EQ(menu->objectName(), "preferencesTabMenu");
        auto* entry = main->tabsController()->openPreferencesWindowAction();
        ASSERT_TRUE(menu->actions().contains(entry));
        EXPECT_EQ(entry->text(), "Open in a Separate Window");
        QTest::mouseMove(menu, menu->actionGeometry(entry).center());
        // actionGeometry() is in the menu's coordinates, so the click lands on the entry wherever
        // the menu opened.
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(entry).center());
        ASSERT_TRUE(waitFor([&] { return panes() && PreferencesWindowController::openWindow()->isVisible(); }));
        auto* window = PreferencesWindowController::openWindow();
        EXPECT_NE(window, mainWindow());
        EXPECT_EQ(panes()->selectedTabViewItemIndex(), TabsViewController::protocolsPane);
        picture(*window, "road-preferences-window-protocols" + suffix);

        QTest::mouseClick(panes()->tabButton(2), Qt::LeftButton);
        // The wait proves that button 2 leads to the advanced pane, whose controller is looked for
        // among the children of the panes.
        ASSERT_TRUE(waitFor([&] { return panes()->findChild<AdvancedPreferencesController*>() != nullptr; }));
        picture(*window, "road-preferences-window-advanced" + suffix);

        window->close();
        // Closing may finish only after more events have run. From here the old window pointer is
        // not used again.
        ASSERT_TRUE(waitFor([] { return PreferencesWindowController::openWindow() == nullptr; }));
        mainWindow()->activateWindow();
        // A window's shortcuts answer only once it is the active window, which X grants later under load.
        ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == mainWindow(); }));
        QTest::keyClick(mainWindow(), Qt::Key_Comma, Qt::ControlModifier);
        ASSERT_TRUE(waitFor([&] { return panes() != nullptr; })) << "Ctrl+, opens it again";
        // The second opening starts on Protocols again, although Advanced was the pane last shown.
        EXPECT_EQ(panes()->selectedTabViewItemIndex(), TabsViewController::protocolsPane);
        // The open window is static state, so it is closed here; the other appearance's road
        // expects none after its plain click.
        PreferencesWindowController::openWindow()->close();
        settle();
    }
};

TEST_F(PreferencesRoadTest, TheTabBarOpensThePreferencesWindowInTheLight) { road(false); }

TEST_F(PreferencesRoadTest, TheTabBarOpensThePreferencesWindowInTheDark) { road(true); }

}  // namespace
}  // namespace korvex::test
