#include "DashboardFixture.h"
#include "api/AppManager.h"
#include "appkit/Storyboard.h"
#include "dashboard/ConnectButtonController.h"
#include "dashboard/ConnectionComponentsController.h"
#include "dashboard/ConnectionStateViewController.h"
#include "dashboard/DashboardHomeController.h"
#include "foundation/AppPreferences.h"
#include "foundation/PreservedPreferences.h"
#include "kit/NotificationBarController.h"
#include "panels/ConnectionBottomController.h"
#include "panels/ConnectionDetailController.h"
#include "panels/ConnectionLocationController.h"
#include "panels/DashboardTopBar.h"
#include "panels/ReferAFriendMessageController.h"
#include "shell/AppMainViewController.h"

namespace korvex::test {
namespace {

using Tab = AppMainViewController::Tab;

class DashboardHomeTest : public DashboardFixture {
protected:
    DashboardHomeTest() {
        signIn();
        // Added before the page is built, so that no request is missed. Objects that are not a Tab
        // are skipped.
        shown_ = center_->addObserver(std::string(AppMainViewController::AppShowController),
                                      [this](const foundation::Notification& n) {
                                          if (const auto* tab = std::any_cast<Tab>(&n.object)) tabs_.push_back(*tab);
                                      });
        page_.reset(DashboardHomeController::makePage());
        window_->setContentView(page_->view());
        runUntilIdle();
        // The home controller is expected as the page's first child. With no child, or one of
        // another type, home_ is null, and the QPointer also turns null when the page deletes it.
        home_ = qobject_cast<DashboardHomeController*>(page_->childViewControllers().value(0));
    }
    ~DashboardHomeTest() override {
        // The observer writes to tabs_, so it is released before the page is torn down and the
        // members go.
        shown_.reset();
        window_->setContentView(nullptr);
        page_.reset();
        runUntilIdle();
    }
    ConnectionComponentsController& section() { return *home_->connectionComponents(); }
    // Refers to the bar's own optional, which changes as bars come and go. A test that needs an
    // earlier notification has to copy it.
    const std::optional<NotificationBarController::Notification>& bar() {
        return home_->notificationBar()->notificationShowing();
    }
    void reachable(std::any object) {
        center_->post("NetworkReachabilityChangedNotification", std::move(object));
        runUntilIdle();
    }
    static AppError error(std::int64_t code, std::string action) {
        AppError error;
        error.code = code;
        error.title = "Unable to connect";
        error.message = "The server did not answer.";
        error.action = std::move(action);
        error.primaryCta = "Try again";
        return error;
    }
    // The error travels inside the info and the properties as userInfo; together they are the
    // record that the troubleshooting page later receives. Settling lets any work the failure
    // started finish before the bar is read.
    void failWith(const AppError& error, foundation::Dictionary properties) {
        Kelvo::ConnectionInfo info;
        info.state = KelvoConnectionState::UnableToConnect;
        info.error = error;
        postInfo(info, std::move(properties));
        settle();
    }

    std::unique_ptr<ConnectionStateViewController> page_;
    QPointer<DashboardHomeController> home_;
    foundation::ObserverToken shown_;
    std::vector<Tab> tabs_;
};

TEST_F(DashboardHomeTest, ThePageHoldsTheSectionThePanelsAndTheBottomCard) {
    ASSERT_TRUE(home_);
    EXPECT_EQ(page_->tabCount(), 2);
    EXPECT_EQ(page_->selectedTabViewItemIndex(), 0);
    ASSERT_NE(home_->bottom(), nullptr);
    EXPECT_TRUE(page_->view()->isAncestorOf(home_->bottom()->view()));
    EXPECT_TRUE(page_->view()->isAncestorOf(home_->locationPanel()->view()));
    EXPECT_TRUE(page_->view()->isAncestorOf(home_->notificationBar()->view()));
    EXPECT_TRUE(page_->view()->isAncestorOf(home_->connectButton()->view()));
    // The bottom area holds one card at a time.
    EXPECT_EQ(home_->bottom()->childViewControllers().size(), 1);
}

TEST_F(DashboardHomeTest, TheReferAFriendBannerSitsOnThePageAndStepsAsideWhileConnecting) {
    auto* banner = home_->referAFriend();
    ASSERT_NE(banner, nullptr);
    // The banner has to be part of the page in three ways: as a child controller, inside the
    // page's view tree, and not as a window of its own, which would float free of the page.
    EXPECT_EQ(banner->parentViewController(), home_.data());
    EXPECT_TRUE(page_->view()->isAncestorOf(banner->view()));
    EXPECT_FALSE(banner->view()->isWindow());
    struct Row {
        KelvoConnectionState state;
        bool visible;
    };
    // The rows run in order on one page, so Connected after the two hidden rows also checks that
    // the banner comes back.
    const std::vector<Row> rows{{KelvoConnectionState::Disconnected, true},
                                {KelvoConnectionState::Connecting, false},
                                {KelvoConnectionState::Redialing, false},
                                {KelvoConnectionState::Connected, true},
                                {KelvoConnectionState::Disconnecting, true},
                                {KelvoConnectionState::UnableToConnect, true}};
    for (const auto& row : rows) {
        post(row.state, "r1");
        settle();
        EXPECT_EQ(banner->view()->isVisible(), row.visible) << caseName(row.state);
    }
}

TEST_F(DashboardHomeTest, DismissedPanelsAndCardsAreReleased) {
    // Counts direct children only, so that controllers nested deeper do not blur the figure.
    auto controllers = [](QObject* owner) {
        return owner->findChildren<appkit::ViewController*>(Qt::FindDirectChildrenOnly).size();
    };
    // Taken before the cycles as the baseline. One controller left behind per cycle would raise
    // the count by five.
    const auto before = controllers(home_);
    for (int cycle = 0; cycle < 5; ++cycle) {
        // The detail panel opens once per connection, so each cycle gets an id of its own, such as
        // "cycle-0", to have a new panel to release.
        const auto id = "cycle-" + std::to_string(cycle);
        for (auto state : {KelvoConnectionState::Connecting, KelvoConnectionState::Connected,
                           KelvoConnectionState::Disconnecting, KelvoConnectionState::Disconnected}) {
            post(state, id);
            settle();
            // Moves the manual clock on by a second after each state, so that removals waiting on
            // time can run.
            advance(1.0);
        }
    }
    EXPECT_TRUE(home_->findChildren<ConnectionDetailController*>().isEmpty());
    EXPECT_EQ(controllers(home_), before);
    // One card may stay, since the bottom area still shows something after the last Disconnected.
    EXPECT_LE(controllers(home_->bottom()), 1);
}

TEST_F(DashboardHomeTest, AFailedAttemptsBarLeadsToTheTroubleshootingPageWithItsRecord) {
    const foundation::Dictionary properties{{"error_code", std::int64_t{7001}}, {"server", "nl-ams"}};
    failWith(error(7001, "troubleshoot"), properties);
    ASSERT_TRUE(bar().has_value());
    EXPECT_EQ(bar()->id, DashboardTopBar::unableToConnectId);
    EXPECT_EQ(bar()->title, "Unable to connect");

    // The error's action is "troubleshoot", so the button turns to page 1 and has to bring along
    // the code and properties of this very attempt.
    home_->notificationBar()->primaryButtonClicked();
    runUntilIdle();
    EXPECT_EQ(page_->selectedTabViewItemIndex(), 1);
    ASSERT_TRUE(page_->error().has_value());
    EXPECT_EQ(page_->error()->code, 7001);
    ASSERT_TRUE(page_->utcProperties().has_value());
    EXPECT_EQ(page_->utcProperties()->count("server"), 1u);

    post(KelvoConnectionState::Connecting, "next");
    EXPECT_EQ(page_->selectedTabViewItemIndex(), 0);
}

TEST_F(DashboardHomeTest, TheBarsButtonsFollowTheErrorsAction) {
    struct Row {
        std::string action;
        std::vector<Tab> tabs;
        int preferencesTab;
    };
    // The protocols action selects preferences tab 1 and the advance action tab 2. The locations
    // action goes to another page, so its 1 is simply the value left from before.
    const std::vector<Row> rows{
        {"show-protocols-screen", {Tab::Prefences}, 1},
        {"show-advance-screen", {Tab::Prefences}, 2},
        {"show-locations-screen", {Tab::Locations}, 1},
    };
    for (const auto& row : rows) {
        // Drops requests from the round before, including one that openPreferences may have
        // caused.
        tabs_.clear();
        failWith(error(7002, row.action), {{"a", "b"}});
        ASSERT_TRUE(bar().has_value()) << row.action;
        home_->notificationBar()->primaryButtonClicked();
        runUntilIdle();
        EXPECT_EQ(tabs_, row.tabs) << row.action;
        EXPECT_EQ(section().preferencesTabIndex(), row.preferencesTab) << row.action;
        EXPECT_EQ(page_->selectedTabViewItemIndex(), 0) << row.action;
        // Puts the index back to 1 after the advance row set it to 2; without this the locations
        // row would find 2.
        section().openPreferences(1);
    }

    tabs_.clear();
    // This code must leave no bar, even with the "troubleshoot" action that gives one for 7001.
    failWith(error(DashboardTopBar::silentCode, "troubleshoot"), {{"a", "b"}});
    EXPECT_FALSE(bar().has_value());
}

TEST_F(DashboardHomeTest, AnOldBarsButtonActsOnTheAttemptRecordedSince) {
    failWith(error(7001, "show-locations-screen"), {{"a", "b"}});
    ASSERT_TRUE(bar().has_value());
    const auto shown = *bar();
    Kelvo::ConnectionInfo redial;
    // Records a newer error, 7002, while the copied notification still describes 7001.
    redial.state = KelvoConnectionState::Redialing;
    redial.error = error(7002, "show-protocols-screen");
    postInfo(redial, {{"c", "d"}});
    settle();

    tabs_.clear();
    // The click carries the old notification, yet the newer record decides: the protocols action
    // opens preferences at tab 1, and the locations action of 7001 is not followed.
    home_->topBar()->notificationBarButtonClicked(NotificationBarButton::Primary, shown);
    runUntilIdle();
    EXPECT_EQ(tabs_, std::vector<Tab>{Tab::Prefences});
    EXPECT_EQ(section().preferencesTabIndex(), 1);
}

TEST_F(DashboardHomeTest, TheNetworkBarAndTheReconnectWhenItReturns) {
    struct Row {
        const char* name;
        std::any object;
        bool lastConnected;
        bool barAfter;
        bool reconnects;
    };
    // The order matters: each "back" row needs the "lost" row before it to have put up a bar that
    // can go. The last two rows have lastConnected set, so a reconnect there could only come from
    // misreading the payload.
    const std::vector<Row> rows{
        {"lost", foundation::Dictionary{{"reachable", false}}, true, true, false},
        {"back after a drop", foundation::Dictionary{{"reachable", true}}, true, false, true},
        {"lost again", foundation::Dictionary{{"reachable", false}}, false, true, false},
        {"back after the user disconnected", foundation::Dictionary{{"reachable", true}}, false, false, false},
        {"no reachable key", foundation::Dictionary{{"other", true}}, true, false, false},
        {"not a dictionary", std::string("reachable"), true, false, false},
    };
    for (const auto& row : rows) {
        // Stands in for a real connection: true means the VPN was up when the network went, and
        // only then should its return reconnect.
        AppManager::shared().lastVPNStateConnected = row.lastConnected;
        // A marker written anew for each row. A reconnect replaces the ongoing id, so any value
        // other than "before" means that one was started.
        AppPreferences::makeStandard().setOnGoingConnectionId(std::string("before"));
        reachable(row.object);
        settle();
        EXPECT_EQ(bar().has_value(), row.barAfter) << row.name;
        if (row.barAfter) {
            EXPECT_EQ(bar()->id, DashboardTopBar::noInternetId) << row.name;
        }
        EXPECT_EQ(AppPreferences::makeStandard().onGoingConnectionId() != "before", row.reconnects) << row.name;
    }
}

TEST_F(DashboardHomeTest, ConnectedOpensTheDetailPanelWhosePreferencesButtonLeadsToThePreferencesPage) {
    post(KelvoConnectionState::Connected, "c1");
    settle();
    const auto presented = home_->presentedViewControllers();
    ASSERT_EQ(presented.size(), 1);
    auto* detail = qobject_cast<ConnectionDetailController*>(presented.front());
    ASSERT_NE(detail, nullptr);
    // Read through a newly made preferences object, so the flag has to be stored and not just held
    // by the panel.
    EXPECT_TRUE(PreservedPreferences::makeStandard().isAlreadyShownDetailScreen());

    // Called directly in place of a click. It has to ask for the preferences tab and also store
    // that the user came from the panel.
    detail->showPreferencesScreen();
    runUntilIdle();
    EXPECT_EQ(tabs_, std::vector<Tab>{Tab::Prefences});
    EXPECT_TRUE(PreservedPreferences::makeStandard().isFromDetail());

    post(KelvoConnectionState::Disconnected, "c1");
    settle();
    // No panel may be left once the connection has ended, whether the preferences step or the
    // disconnect closed it.
    EXPECT_TRUE(home_->presentedViewControllers().isEmpty());
}

}  // namespace
}  // namespace korvex::test
