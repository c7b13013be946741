/*
 * Checks that installing the dashboard app registers its page, and that the menu-bar item follows
 * the account: present for a stored sign-in, gone after logout, and back on a notification
 * carrying true.
 */
#include "DashboardFixture.h"
#include "appkit/StatusItem.h"
#include "dashboard/ConnectionStateViewController.h"
#include "dashboard/DashboardApp.h"
#include "dashboard/DashboardSupport.h"
#include "dashboard/StatusMenu.h"
#include "foundation/User.h"
#include "shell/PageRegistry.h"

namespace korvex::test {
namespace {

using DashboardAppTest = DashboardFixture;

TEST_F(DashboardAppTest, ThePageIsRegisteredAndTheMenuBarItemLivesWhileSignedIn) {
    signIn();
    std::unique_ptr<DashboardApp> app(DashboardApp::install());
    // Clears any QObject parent, because a parent and the unique_ptr would otherwise both delete
    // the app.
    app->setParent(nullptr);
    std::unique_ptr<appkit::ViewController> page(PageRegistry::makePage(AppMainViewController::Tab::Dashboard));
    EXPECT_NE(qobject_cast<ConnectionStateViewController*>(page.get()), nullptr);
    ASSERT_NE(app->statusMenu(), nullptr);
    EXPECT_EQ(app->statusMenu()->iconName(), "StatusMenuDisconnected");

    // The logout the dashboard's sheets offer is the shell's: with nothing connected it
    // signs out at once, and the menu-bar item goes with the account.
    dashboard::logout();
    settle();
    EXPECT_FALSE(User::makeStandard().loggedIn());
    EXPECT_EQ(app->statusMenu(), nullptr);

    signIn();
    center_->post(std::string(User::LoggedInChanged), true);
    runUntilIdle();
    ASSERT_NE(app->statusMenu(), nullptr);
    // A payload that is not a bool must be ignored and not taken for a sign-out.
    center_->post(std::string(User::LoggedInChanged), std::string("not a flag"));
    runUntilIdle();
    EXPECT_NE(app->statusMenu(), nullptr);
    // The hook lives outside the fixture and would otherwise carry over into the next test.
    dashboard::installLogout({});
}

TEST_F(DashboardAppTest, SignedOutAtStartThereIsNoMenuBarItem) {
    DashboardApp app;
    EXPECT_EQ(app.statusMenu(), nullptr);
}

}  // namespace
}  // namespace korvex::test
