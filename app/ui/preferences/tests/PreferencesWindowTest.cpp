/*
 * Covers the preferences window as a whole: opening it by segue on a chosen tab, resizing it for
 * each pane, its extension badge, and the sidebar page that swaps panes inside one container.
 * Opener plays the calling screen; openOn() performs its segue, pumps the queues and returns the
 * window that PreferencesWindowController reports as open. That window is not the fixture's
 * window_, so the test class closes it itself. The sidebar tests do without it and place
 * Preferences1ViewController in window_.
 */
#include <gtest/gtest.h>

#include "PanesFixture.h"
#include "appkit/Storyboard.h"
#include "appkit/Window.h"
#include "foundation/AppPreferences.h"
#include "foundation/PreservedPreferences.h"
#include "preferences/ClearPreferences.h"
#include "preferences/Preferences1ViewController.h"
#include "preferences/PreferencesViewController.h"
#include "preferences/AdvancedPreferencesController.h"
#include "preferences/PreferencesWindowController.h"
#include "preferences/ProtocolsViewController.h"
#include "shell/PageRegistry.h"
#include "shell/SessionLogout.h"

namespace korvex::test {
namespace {

// A screen that opens the window as the locations and support screens do: by segue name,
// choosing the tab in its preparation.
class Opener final : public appkit::ViewController {
public:
    // Read while the segue is being prepared, so it has to be set before performSegue(), as
    // openOn() does.
    int tab = 1;
    void prepareForSegue(appkit::StoryboardSegue& segue, QObject* sender) override {
        appkit::ViewController::prepareForSegue(segue, sender);
        // The cast gives null when the destination is not a tab controller, and such a destination
        // is left alone.
        if (auto* tabs = qobject_cast<appkit::TabViewController*>(segue.destinationController()))
            tabs->setSelectedTabViewItemIndex(tab);
    }
};

class PreferencesWindowTest : public PreferencesFixture {
protected:
    PreferencesWindowTest() {
        opener_ = std::make_unique<Opener>();
        opener_->setStoryboard(&appkit::Storyboard::named(PageRegistry::storyboardName));
    }
    ~PreferencesWindowTest() override {
        // This body runs before the base destructor, so the preferences window is closed while the
        // application object and the shared services still exist. Pumping the queue lets the
        // closing finish before the opener goes.
        SessionLogout::closePreferencesWindows();
        runUntilIdle();
        opener_.reset();
    }
    appkit::Window* openOn(int tab, const char* segue = PreferencesWindowController::segueIdentifier) {
        opener_->tab = tab;
        // ASSERT works only in functions returning void, so a failed segue is reported here and
        // the function goes on. Callers must check the returned pointer before using it.
        EXPECT_TRUE(opener_->performSegue(segue));
        settle();
        return PreferencesWindowController::openWindow();
    }
    // The cast result is dereferenced unchecked, so pass only a preferences window already known
    // to be non-null.
    static PreferencesViewController& content(appkit::Window& window) {
        return *qobject_cast<PreferencesViewController*>(window.contentViewController());
    }

    std::unique_ptr<Opener> opener_;
};

TEST_F(PreferencesWindowTest, BothSeguesOpenOneWindowOnTheTabAskedFor) {
    auto* window = openOn(1);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(content(*window).selectedTabViewItemIndex(), 1);
    EXPECT_EQ(window->title(), appkit::Strings::localized("preferences.tab.protocols"));
    EXPECT_NE(window, window_.get());

    auto* again = openOn(2, PreferencesWindowController::tabBarSegueIdentifier);
    EXPECT_EQ(again, window) << "one window, raised";
    EXPECT_EQ(content(*window).selectedTabViewItemIndex(), 2);
    EXPECT_EQ(window->title(), appkit::Strings::localized("preferences.tab.advanced"));
    int count = 0;
    // Each comparison adds 0 or 1. Counting by name would reveal a second preferences window even
    // if openWindow() kept returning the first.
    for (auto* each : appkit::Window::windows()) count += each->objectName() == PreferencesWindowController::windowName;
    EXPECT_EQ(count, 1);

    // Logout closes it.
    SessionLogout::closePreferencesWindows();
    runUntilIdle();
    EXPECT_EQ(PreferencesWindowController::openWindow(), nullptr);
}

TEST_F(PreferencesWindowTest, EachPaneSizesTheWindowKeepingItsTopLeftCorner) {
    auto* window = openOn(1);
    ASSERT_NE(window, nullptr);
    auto& tabs = content(*window);
    // Taken before the first resize; both later corner checks compare with this one value, so
    // drift in either direction is noticed.
    const QPoint corner = window->geometry().topLeft();
    const auto protocols = tabs.tabViewSize(1);
    ASSERT_TRUE(protocols.has_value());
    EXPECT_EQ(*protocols, QSize(ProtocolsViewController::designedWidth, ProtocolsViewController::designedHeight));
    EXPECT_EQ(window->size(), tabs.windowSizeFor(*protocols));

    // Protocols (tall) to Advanced (short): the window shrinks upwards from the bottom, animated.
    tabs.setSelectedTabViewItemIndex(2);
    runUntilIdle();
    // Read after the tab change but before the clock moves, so this is still the tall height.
    const int start = window->height();
    // Half the duration and then a full one make 1.5 durations, so the second stop lies past the
    // end. The first must fall strictly between the two heights; a resize that jumped at once
    // would fail one of the two midway checks.
    advance(PreferencesViewController::resizeDuration / 2);
    runUntilIdle();
    const int midway = window->height();
    advance(PreferencesViewController::resizeDuration);
    runUntilIdle();
    const QSize advanced = tabs.windowSizeFor(
        {AdvancedPreferencesController::designedWidth, AdvancedPreferencesController::designedHeight});
    EXPECT_EQ(window->size(), advanced);
    EXPECT_LT(midway, start);
    EXPECT_GT(midway, advanced.height());
    EXPECT_EQ(window->geometry().topLeft(), corner);

    // And back: it grows downwards, the corner still where it was.
    tabs.setSelectedTabViewItemIndex(1);
    // This step has to cover the whole resize, or the size check would meet a height in between.
    advance(1.0);
    runUntilIdle();
    EXPECT_EQ(window->size(), tabs.windowSizeFor(*protocols));
    EXPECT_EQ(window->geometry().topLeft(), corner);
}

TEST_F(PreferencesWindowTest, ProtocolsBadgeShowsInstalledOnlyWhenBothExtensionsAre) {
    struct Row {
        // Both fields are optional because they share a declaration, but only wireGuard may be
        // left empty; openVPN is dereferenced for every row.
        std::optional<std::int64_t> openVPN, wireGuard;
        const char* badge;
    };
    // Only 1/1 earns the installed badge. A missing WireGuard value and an unknown one such as 7
    // count as not installed, just like 0 and 2.
    const Row rows[] = {{1, 1, PreferencesViewController::installedBadge},
                        {1, 2, PreferencesViewController::notInstalledBadge},
                        {0, 1, PreferencesViewController::notInstalledBadge},
                        {1, std::nullopt, PreferencesViewController::notInstalledBadge},
                        {7, 1, PreferencesViewController::notInstalledBadge},
                        {1, 7, PreferencesViewController::notInstalledBadge}};
    auto* window = openOn(0);
    ASSERT_NE(window, nullptr);
    for (const auto& row : rows) {
        // WireGuard's value goes straight into the defaults, which also allows the missing case
        // through remove(). It has to be in place before the OpenVPN setter, whose notification
        // makes the badge read both values.
        if (row.wireGuard)
            (void)defaults_->set("AppPreference.wgSystemExtensionStatus", *row.wireGuard);
        else
            (void)defaults_->remove("AppPreference.wgSystemExtensionStatus");
        // Posting is what refreshes it while the window is open.
        AppPreferences::makeStandard().setOpenVPNSystemExtensionStatus(*row.openVPN);
        runUntilIdle();
        EXPECT_EQ(content(*window).protocolBadge(), row.badge) << *row.openVPN;
    }
}

TEST_F(PreferencesWindowTest, SidebarHighlightsTheShownPaneAndNoneForAbout) {
    auto* page = new Preferences1ViewController;
    window_->setContentViewController(page);
    runUntilIdle();
    using Action = void (Preferences1ViewController::*)(QObject*);
    struct Row {
        Action action;
        const char* scene;
        int highlighted;
    };
    // Two sets of handlers lead to the same panes, but the handleTap numbers do not follow the
    // sidebar order: handleTap3 opens About and handleTap4 Languages. About has index 4, beyond
    // the four buttons at 0 to 3, so for that row the loop below expects each button to be
    // transparent.
    const Row rows[] = {{&Preferences1ViewController::general_tappedWithSender, "GeneralStoryboardID", 0},
                        {&Preferences1ViewController::protocol_tappedWithSender, "ProtocolStoryboardID", 1},
                        {&Preferences1ViewController::advance_tappedWithSender, "AdvancedStoryboardID", 2},
                        {&Preferences1ViewController::language_tappedWithSender, "LanguagesStoryboardID", 3},
                        {&Preferences1ViewController::handleTap, "GeneralStoryboardID", 0},
                        {&Preferences1ViewController::handleTap1, "ProtocolStoryboardID", 1},
                        {&Preferences1ViewController::handleTap2, "AdvancedStoryboardID", 2},
                        {&Preferences1ViewController::handleTap3, "AboutVCStoryboardID", 4},
                        {&Preferences1ViewController::handleTap4, "LanguagesStoryboardID", 3}};
    const std::vector<SupportButton*> buttons{page->btn_general(), page->btn_protocol(), page->btn_advance(),
                                              page->btn_language()};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.scene);
        (page->*row.action)(nullptr);
        runUntilIdle();
        ASSERT_NE(page->detailViewController(), nullptr);
        EXPECT_EQ(page->detailViewController()->identifier(), row.scene);
        // Exactly one direct child means the previous pane's view was taken out; otherwise the
        // views would pile up with every tap.
        EXPECT_EQ(page->containerView()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size(), 1);
        for (int index = 0; index < 4; ++index)
            EXPECT_EQ(buttons[index]->currentColor(), index == row.highlighted
                                                          ? *buttons[index]->selectedColor()
                                                          : QColor(Qt::transparent))
                << index;
    }
}

TEST_F(PreferencesWindowTest, SidebarOpensOnProtocolsWhenComingFromTheDetailPanel) {
    for (const bool fromDetail : {true, false}) {
        // Stored before the page is created, because the page picks its first pane by itself and
        // no handler is called here. Each round builds a new page, so the second result cannot
        // come from the first.
        PreservedPreferences::makeStandard().setIsFromDetail(fromDetail);
        auto* page = new Preferences1ViewController;
        window_->setContentViewController(page);
        runUntilIdle();
        ASSERT_NE(page->detailViewController(), nullptr);
        EXPECT_EQ(page->detailViewController()->identifier(), fromDetail ? "ProtocolStoryboardID" : "GeneralStoryboardID");
    }
}

}  // namespace
}  // namespace korvex::test
