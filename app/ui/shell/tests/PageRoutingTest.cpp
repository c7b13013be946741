/*
 * Builds the real main window with its tab bar and page container and checks that the two stay in
 * step. Tests post a tab through AppShowController, click a button or menu entry, or change the
 * sign-in state, then compare the selected button with the index of the shown page. A tab's enum
 * value is also its page's index in the container, which most of these checks rely on. Page
 * changes are animated, so settle() comes between an action and its checks. The last tests use the
 * page registry without a window.
 */
#include "ShellFixture.h"

#include "appkit/Application.h"
#include "appkit/StatusItem.h"
#include "appkit/TabViewController.h"
#include "appkit/Window.h"
#include "shell/AppMainViewController.h"
#include "shell/DashboardViewController.h"
#include "shell/MainWindowController.h"
#include "shell/MenuPage.h"
#include "shell/PageRegistry.h"
#include "shell/PlaceholderPage.h"
#include "shell/TabsViewController.h"

#include <QApplication>
#include <QPushButton>

#include <memory>

namespace korvex::test {
namespace {

using Tab = AppMainViewController::Tab;

// The fixture never deletes main_ after handing it to the window controller. Neither main_ nor
// what tabs() and pages() return may be used once windowController_ is reset.
class PageRoutingTest : public ShellFixture {
protected:
    PageRoutingTest() {
        main_ = new AppMainViewController;
        windowController_ = std::make_unique<MainWindowController>();
        windowController_->setContentViewController(main_);
        windowController_->showWindow();
        runUntilIdle();
    }
    ~PageRoutingTest() override {
        windowController_.reset();
        runUntilIdle();
    }

    TabsViewController& tabs() { return *main_->tabsController(); }
    DashboardViewController& pages() { return *main_->dashboardController(); }
    // Runs the queued work first so that the page change has begun, then moves the clock just past
    // the end of the crossfade.
    void settle() {
        runUntilIdle();
        advance(appkit::TabViewController::crossfadeDuration + 0.05);
    }

    AppMainViewController* main_ = nullptr;
    std::unique_ptr<MainWindowController> windowController_;
};

struct Route {
    Tab tab;
    const char* button;
};

// Visits the tabs one after another in a single window, ending on the dashboard, so each row also
// has to release the button of the row before.
TEST_F(PageRoutingTest, AppShowControllerSelectsTheButtonAndShowsThePageOfEachTab) {
    const Route routes[] = {
        {Tab::Locations, "locationTab"},       {Tab::Notifications, "notificationsTab"},
        {Tab::Support1, "supportTab"},         {Tab::Profile, "profileTab"},
        {Tab::ReferFriend, "referFriendTab"},  {Tab::SetupOtherDevices, "setupOtherDevicesTab"},
        {Tab::Prefences, "preferencesTab"},    {Tab::Tabs, "menuTab"},
        {Tab::About, "aboutTab"},              {Tab::Dashboard, "dashboardTab"},
    };
    for (const auto& route : routes) {
        SCOPED_TRACE(route.button);
        center_->post(std::string(AppMainViewController::AppShowController), route.tab);
        settle();
        ASSERT_NE(tabs().currentlySelectedTab(), nullptr);
        EXPECT_EQ(tabs().currentlySelectedTab()->objectName(), route.button);
        EXPECT_TRUE(tabs().currentlySelectedTab()->isChecked());
        EXPECT_EQ(pages().selectedTabViewItemIndex(), static_cast<int>(route.tab));
        EXPECT_TRUE(pages().childViewControllers()[static_cast<int>(route.tab)]->view()->isVisible());
    }
}

// The menu does not list itself, hence one entry fewer than there are tabs.
TEST_F(PageRoutingTest, TheMenuPageListsEveryOtherPageAndEachEntryShowsItWithItsTabMarked) {
    center_->post(std::string(AppMainViewController::AppShowController), Tab::Tabs);
    settle();
    auto* menu = dynamic_cast<MenuPage*>(pages().childViewControllers()[static_cast<int>(Tab::Tabs)]);
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(MenuPage::entries().size(), static_cast<std::size_t>(AppMainViewController::tabCount - 1));
    for (const Tab tab : MenuPage::entries()) {
        SCOPED_TRACE(AppMainViewController::tabName(tab).data());
        // The click of the previous round left the menu, so it has to be shown again before its
        // next entry can be visible.
        center_->post(std::string(AppMainViewController::AppShowController), Tab::Tabs);
        settle();
        QPushButton* entry = menu->entry(tab);
        ASSERT_NE(entry, nullptr);
        EXPECT_TRUE(entry->isVisible());
        EXPECT_FALSE(entry->text().isEmpty());
        entry->click();
        settle();
        EXPECT_EQ(pages().selectedTabViewItemIndex(), static_cast<int>(tab));
        EXPECT_EQ(tabs().currentlySelectedTab(), tabs().button(tab));
        EXPECT_FALSE(tabs().button(Tab::Tabs)->isChecked());
    }
}

// The plain numbers 3 and 1 would be valid tab indexes, but the payload has to hold a Tab, and a
// post without an object holds nothing.
TEST_F(PageRoutingTest, ObjectsThatAreNoTabAreIgnored) {
    center_->post(std::string(AppMainViewController::AppShowController), Tab::Profile);
    settle();
    posted_.clear();
    center_->post(std::string(AppMainViewController::AppShowController), 3);
    center_->post(std::string(AppMainViewController::AppShowController));
    center_->post(std::string(AppMainViewController::OpenViewController), 1);
    center_->post(std::string(AppMainViewController::OpenViewController));
    settle();
    // These two are the test's own posts. A higher count would mean that a rejected
    // AppShowController had been passed on as an OpenViewController.
    EXPECT_EQ(postedCount(std::string(AppMainViewController::OpenViewController)), 2u);
    EXPECT_EQ(tabs().currentlySelectedTab()->objectName(), "profileTab");
    EXPECT_EQ(pages().selectedTabViewItemIndex(), static_cast<int>(Tab::Profile));
}

TEST_F(PageRoutingTest, AClickOnATabButtonPostsOpenViewControllerWithItsTab) {
    posted_.clear();
    tabs().button(Tab::About)->click();
    settle();
    ASSERT_EQ(postedCount(std::string(AppMainViewController::OpenViewController)), 1u);
    const auto& open = posted_.back();
    // The pointer form yields null for another type, so a wrong payload fails here instead of
    // throwing in the value cast below.
    ASSERT_NE(std::any_cast<Tab>(&open.object), nullptr);
    EXPECT_EQ(std::any_cast<Tab>(open.object), Tab::About);
    EXPECT_EQ(pages().selectedTabViewItemIndex(), static_cast<int>(Tab::About));
}

// Showing the window again must not subscribe the container once more. The observer count is
// compared after three rounds of hiding and showing, and then a single post has to change the page
// exactly once.
TEST_F(PageRoutingTest, APageContainerShownAgainRegistersNoFurtherObserver) {
    const std::size_t observers = center_->observerCount();
    for (int round = 0; round < 3; ++round) {
        windowController_->window()->hide();
        runUntilIdle();
        windowController_->showWindow();
        runUntilIdle();
    }
    EXPECT_EQ(center_->observerCount(), observers);
    int changes = 0;
    QObject::connect(&pages(), &appkit::TabViewController::selectedTabViewItemIndexChanged, [&changes] { ++changes; });
    center_->post(std::string(AppMainViewController::AppShowController), Tab::Locations);
    settle();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(pages().selectedTabViewItemIndex(), static_cast<int>(Tab::Locations));
}

TEST_F(PageRoutingTest, TheWindowKeepsTheAppSizeAndWithNoTrayItemClosingAsksToQuit) {
    // Counts the requests to quit and refuses each, so the test process keeps running and the
    // window can be examined afterwards. It is declared before the application that points to it
    // and so outlives it.
    struct Guard final : appkit::ApplicationDelegate {
        int asked = 0;
        appkit::TerminateReply applicationShouldTerminate() override {
            ++asked;
            return appkit::TerminateReply::terminateCancel;
        }
    } guard;
    // Wraps the QApplication that already exists, with the main queue driver and the sleep watch
    // switched off.
    appkit::Application app(*qobject_cast<QApplication*>(QCoreApplication::instance()),
                            {.installMainQueueDriver = false, .watchSleep = false});
    app.setDelegate(&guard);
    appkit::Window* window = windowController_->window();
    EXPECT_EQ(window->contentSize(), MainWindowController::contentSize);
    EXPECT_EQ(window->title(), "KorvexVPN");
    // The offscreen platform has no tray host, so a hidden window could not come back.
    ASSERT_FALSE(appkit::StatusItem::anyVisibleInTray());
    window->performClose();
    runUntilIdle();
    EXPECT_EQ(guard.asked, 1);
    // The refused quit leaves the window open, and the controller still holds the same one.
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(windowController_->window(), window);
}

TEST_F(PageRoutingTest, SigningOutReturnsToTheDashboard) {
    center_->post(std::string(AppMainViewController::AppShowController), Tab::About);
    settle();
    center_->post("UserPreferences.LoggedInChanged", false);
    settle();
    EXPECT_EQ(tabs().currentlySelectedTab()->objectName(), "dashboardTab");
    // Index 0 is the dashboard.
    EXPECT_EQ(pages().selectedTabViewItemIndex(), 0);
}

// The test group decides between two pages on the first sign-in, so either is accepted. The second
// sign-in starts from the About page, which shows that it really moves to the dashboard.
TEST_F(PageRoutingTest, AFirstSignInChoosesThePageByTestGroupAndALaterOneTheDashboard) {
    center_->post("UserPreferences.LoggedInChanged", true);
    settle();
    const int first = pages().selectedTabViewItemIndex();
    EXPECT_TRUE(first == static_cast<int>(Tab::Dashboard) || first == static_cast<int>(Tab::Locations));
    center_->post(std::string(AppMainViewController::AppShowController), Tab::About);
    settle();
    center_->post("UserPreferences.LoggedInChanged", true);
    settle();
    EXPECT_EQ(pages().selectedTabViewItemIndex(), static_cast<int>(Tab::Dashboard));
}

class PageRegistryTest : public ShellFixture {};

// The caller owns the page that makePage returns. Even a placeholder carries its tab's name, both
// as identifier and as the object name of its view.
TEST_F(PageRegistryTest, AnUnregisteredPageIsAnEmptyPlaceholderUnderItsIdentifier) {
    std::unique_ptr<appkit::ViewController> page(PageRegistry::makePage(Tab::ReferFriend));
    ASSERT_NE(dynamic_cast<PlaceholderPage*>(page.get()), nullptr);
    EXPECT_EQ(page->identifier(), "ReferFriend");
    EXPECT_EQ(page->view()->objectName(), "ReferFriend");
}

TEST_F(PageRegistryTest, ARegisteredPageTakesItsPlaceInTheContainer) {
    class RealPage final : public appkit::ViewController {};
    // Registration has to come before container.view(), which is where the container's pages are
    // made.
    PageRegistry::registerPage(Tab::Support1, [] { return new RealPage; });
    DashboardViewController container;
    container.view();
    // The registry outlives the test, so the entry is emptied before the first assertion that
    // could end the test early. The page already made stays in the container.
    PageRegistry::registerPage(Tab::Support1, {});
    ASSERT_EQ(container.childViewControllers().size(), AppMainViewController::tabCount);
    auto* page = container.childViewControllers()[static_cast<int>(Tab::Support1)];
    EXPECT_NE(dynamic_cast<RealPage*>(page), nullptr);
    EXPECT_EQ(page->identifier(), "Support1");
    // Nothing was registered for index 0, so registering one page leaves the others as
    // placeholders.
    EXPECT_NE(dynamic_cast<PlaceholderPage*>(container.childViewControllers()[0]), nullptr);
}

}  // namespace
}  // namespace korvex::test
