/*
 * Checks which card the bottom area presents for a connection status, the stored recents and a run
 * of notifications. The controller asks for the status through a callback that reads status_,
 * where 3 stands for connected, 2 for connecting, and 1 or 0 for disconnected. A test therefore
 * sets status_ first, then loads the controller or posts, and compares the identifier that card()
 * returns. An empty identifier means that nothing is presented.
 */
#include "PanelsFixture.h"

#include "appkit/Storyboard.h"
#include "engine/Kelvo.h"
#include "engine/KelvoNotificationName.h"
#include "foundation/PreservedPreferences.h"
#include "panels/ConnectionBottomController.h"
#include "panels/DashboardRecentController.h"

#include <thread>

using namespace korvex;

namespace {

using State = KelvoConnectionState;

class ConnectionBottomTest : public test::PanelsFixture {
protected:
    ConnectionBottomTest() { ConnectionBottomController::registerIn(storyboard_); }
    ~ConnectionBottomTest() override {
        window_->setContentView(nullptr);
        // The fixture owns this raw pointer and takes the view out of the window first. Deleting
        // null is harmless when a test has already removed the controller.
        delete bottom_;
        runUntilIdle();
    }

    ConnectionBottomController& load() {
        // The callback reads status_ each time it is called, so a test can change the status
        // without building a new controller.
        bottom_ = new ConnectionBottomController(PreservedPreferences::makeStandard(), [this] { return status_; });
        // The identifier and the storyboard are set before the first view() call, which loads the
        // view.
        bottom_->setIdentifier(ConnectionBottomController::identifier);
        bottom_->setStoryboard(&storyboard_);
        bottom_->view()->resize(400, 120);
        window_->setContentView(bottom_->view());
        advance(1.0);
        return *bottom_;
    }
    // The card on screen once every animation has ended; empty for none.
    QString card() {
        advance(1.0);
        const auto presented = bottom_->presentedViewControllers();
        // The latest presented controller is the one taken as the card.
        return presented.isEmpty() ? QString() : presented.back()->identifier();
    }
    void post(State state, std::optional<std::string> connectionId) {
        Kelvo::ConnectionInfo info;
        info.state = state;
        info.connectionId = std::move(connectionId);
        // Posts from a second thread to exercise the hand-over to the main one. The join makes it
        // fine to capture info by reference, and ensures that the work is queued before
        // runUntilIdle looks for it.
        std::thread engine([&] { center_->post(std::string(KelvoNotificationName::KelvoVPNStateNotification), info); });
        engine.join();
        runUntilIdle();
    }
    void addRecent() {
        PreservedPreferences::makeStandard().setRecents({std::make_shared<Server>("us", "United States", ServerType::Country, "US")});
    }

    appkit::Storyboard storyboard_{"BottomTest"};
    ConnectionBottomController* bottom_ = nullptr;
    std::int64_t status_ = 1;
};

TEST_F(ConnectionBottomTest, FirstCardFollowsStatusAndRecents) {
    struct Row {
        const char* name;
        std::int64_t status;
        bool recent;
        QString card;
    };
    // Each row gets a fresh controller, but a stored recent stays for later rows, so the row that
    // needs one comes last. Statuses 1 and 0 both lead to a disconnected card, and the recent
    // decides which.
    for (const auto& row : std::vector<Row>{{"connected", 3, false, ""},
                                            {"connecting", 2, false, "DashboardCancelController"},
                                            {"disconnected, no recents", 1, false, "DashboardFirstController"},
                                            {"disconnected, a recent", 0, true, "DashboardRecentController"}}) {
        SCOPED_TRACE(row.name);
        if (row.recent) addRecent();
        status_ = row.status;
        load();
        EXPECT_EQ(card(), row.card);
        window_->setContentView(nullptr);
        delete bottom_;
        // Cleared so that the fixture's destructor doesn't delete the controller a second time.
        bottom_ = nullptr;
        runUntilIdle();
    }
}

// Follows one controller through a whole attempt, since the card depends on what was shown before
// as well as on the status.
TEST_F(ConnectionBottomTest, ConnectionRoad) {
    addRecent();
    load();
    ASSERT_EQ(card(), "DashboardRecentController");
    auto* recent = qobject_cast<DashboardRecentController*>(bottom_->presentedViewControllers().back());
    ASSERT_NE(recent, nullptr);
    EXPECT_EQ(recent->flagName(), "us");

    // Set before the post, because the controller looks the status up while it handles the
    // notification.
    status_ = 2;
    post(State::Connecting, "c1");
    EXPECT_EQ(card(), "DashboardCancelController") << "dismissed, then decided by the status";
    // A repeated report for the same attempt must leave the cancel card in place.
    post(State::Connecting, "c1");
    EXPECT_EQ(card(), "DashboardCancelController");

    status_ = 3;
    post(State::Connected, "c1");
    EXPECT_EQ(card(), "");
    // status_ is still 3 here, so the area stays empty until the disconnect is complete and the
    // status has dropped to 1.
    post(State::Disconnecting, "c1");
    EXPECT_EQ(card(), "") << "the same attempt's disconnect keeps the area empty";

    status_ = 1;
    post(State::Disconnected, "c1");
    EXPECT_EQ(card(), "DashboardRecentController");

    // A second attempt with a new id: the cancel card returns, and the id kept for cancelling must
    // be "c2" and no longer "c1".
    status_ = 2;
    post(State::Redialing, "c2");
    EXPECT_EQ(card(), "DashboardCancelController");
    EXPECT_EQ(bottom_->cancelReceivedForID(), "c2");

    // A payload that is not a ConnectionInfo must be ignored, leaving the cancel card up.
    center_->post(std::string(KelvoNotificationName::KelvoVPNStateNotification), std::string("no record"));
    EXPECT_EQ(card(), "DashboardCancelController");
}

TEST_F(ConnectionBottomTest, ReloadedPreferencesShowTheCardForTheState) {
    struct Row {
        const char* name;
        std::int64_t status;
        bool recent;
        QString card;
    };
    status_ = 3;
    load();
    ASSERT_EQ(card(), "");
    // One controller serves all rows, so each also checks the change from the card before it. The
    // recent added in the third row is still there in the fourth, where connecting takes
    // precedence over it.
    for (const auto& row : std::vector<Row>{{"connected: still none", 3, false, ""},
                                            {"disconnected: recommended", 1, false, "DashboardFirstController"},
                                            {"disconnected with a recent", 1, true, "DashboardRecentController"},
                                            {"connecting: cancel", 2, true, "DashboardCancelController"}}) {
        SCOPED_TRACE(row.name);
        if (row.recent) addRecent();
        status_ = row.status;
        center_->post("PreferencesRefreshed");
        EXPECT_EQ(card(), row.card);
    }
}

TEST_F(ConnectionBottomTest, SdkInitialisedDismissesOnlyWhileConnected) {
    load();
    ASSERT_EQ(card(), "DashboardFirstController");
    center_->post(std::string(KelvoNotificationName::KelvoSDKInitialized));
    EXPECT_EQ(card(), "DashboardFirstController");
    // The same notification now finds a connected status, so the card goes and no further segue is
    // left waiting.
    status_ = 3;
    center_->post(std::string(KelvoNotificationName::KelvoSDKInitialized));
    EXPECT_EQ(card(), "");
    EXPECT_EQ(bottom_->segueToPerform(), ConnectionBottomController::SegueComponents::None);
}

}  // namespace
