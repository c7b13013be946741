/*
 * Tests the connect button's controller and model from outside. Display tests post state
 * notifications and read back the label, tool tip and animation name; click tests set up the SDK
 * state, the account and a recommendation, press the button, and look for sheets and
 * connection-requested notifications. The fixture class puts a new controller's view into the
 * window for each test. Clicks and posts lead to queued work, so tests call settle, runUntilIdle
 * or advance before they read its outcome.
 */
#include <QLabel>
#include <QPushButton>

#include "DashboardFixture.h"
#include "api/AppManager.h"
#include "appkit/AnimationView.h"
#include "dashboard/ConnectButtonController.h"
#include "engine/KelvoNotificationName.h"
#include "foundation/AppPreferences.h"

namespace korvex::test {
namespace {

class ConnectButtonTest : public DashboardFixture {
protected:
    ConnectButtonTest() {
        controller_ = std::make_unique<ConnectButtonController>();
        window_->setContentView(controller_->view());
        runUntilIdle();
    }
    ~ConnectButtonTest() override {
        // Takes the view out of the window before the controller goes, so the window does not keep
        // a view whose controller is destroyed.
        window_->setContentView(nullptr);
        controller_.reset();
    }
    QString label() const { return controller_->labelStatus()->text(); }
    QString toolTip() const { return controller_->buttonConnect()->toolTip(); }
    // The SDK stand-in answers the Netherlands to every recommendation request.
    void answerNetherlands() {
        kelvosdk::KelvoLocation location;
        // The country is optional, so it needs a value before its fields can be filled in.
        location.country = kelvosdk::KelvoCountry{};
        location.country->country = "NL";
        location.country->iso_code = "NL";
        location.country->name = "Netherlands";
        control_->answerRecommendedLocation(location);
    }

    std::unique_ptr<ConnectButtonController> controller_;
};

TEST_F(ConnectButtonTest, EachStateShowsItsAnimationToolTipAndLabel) {
    struct Row {
        KelvoConnectionState state;
        QString animation;
        QString toolTip;
        QString label;
    };
    // The rows run in order on one controller, so each also tests the change from the row before;
    // UnableToConnect follows a second Connecting, as a failed attempt would. The three spaces
    // after "Connected" are part of the expected text.
    const std::vector<Row> rows{
        {KelvoConnectionState::Connecting, "connecting_start", "", "Connecting..."},
        {KelvoConnectionState::Connected, "connected_start", "Tap to Disconnect", "Connected   "},
        {KelvoConnectionState::Redialing, "connected_start", "Tap to Disconnect", "Connected   "},
        {KelvoConnectionState::Disconnecting, "connected_start", "Tap to Disconnect", "Connected   "},
        {KelvoConnectionState::UnableToBrowse, "connected_start", "Tap to Disconnect", "Connected   "},
        {KelvoConnectionState::Disconnected, "disconnected", "Tap to Connect", "Disconnected"},
        {KelvoConnectionState::Connecting, "connecting_start", "", "Connecting..."},
        {KelvoConnectionState::UnableToConnect, "disconnected", "Tap to Connect", "Disconnected"},
    };
    // The button shows the disconnected look before any notification arrives.
    EXPECT_EQ(controller_->playingAnimation(), "disconnected");
    EXPECT_EQ(label(), "Disconnected");
    int attempt = 0;
    for (const auto& row : rows) {
        // Each row gets its own id, because a repeated Connecting under the same id does not
        // restart the animation. The two Connecting rows are attempt-1 and attempt-7, so the
        // second plays its start clip.
        post(row.state, "attempt-" + std::to_string(++attempt));
        EXPECT_EQ(controller_->playingAnimation(), row.animation) << caseName(row.state);
        EXPECT_EQ(toolTip(), row.toolTip) << caseName(row.state);
        EXPECT_EQ(label(), row.label) << caseName(row.state);
        EXPECT_EQ(controller_->connectionStatus(), row.label);
    }
}

TEST_F(ConnectButtonTest, StartAnimationsGiveWayToTheirLoopsWhenFinished) {
    post(KelvoConnectionState::Connecting, "a");
    // Five seconds are enough for the start clip to finish and its loop to take over.
    advance(5.0);
    EXPECT_EQ(controller_->playingAnimation(), "connecting_loop");
    EXPECT_EQ(controller_->animationView()->loopMode(), appkit::AnimationView::LoopMode::loop);
    post(KelvoConnectionState::Connected, "a");
    advance(5.0);
    EXPECT_EQ(controller_->playingAnimation(), "connected_loop");
    EXPECT_EQ(toolTip(), "Tap to Disconnect");
}

TEST_F(ConnectButtonTest, ARepeatedConnectingForTheSameAttemptDoesNotRestartTheAnimation) {
    post(KelvoConnectionState::Connecting, "same");
    advance(5.0);
    ASSERT_EQ(controller_->playingAnimation(), "connecting_loop");
    post(KelvoConnectionState::Connecting, "same");
    EXPECT_EQ(controller_->playingAnimation(), "connecting_loop");
    EXPECT_EQ(label(), "Connecting...");
    // A different id counts as a new attempt, so the start clip plays again.
    post(KelvoConnectionState::Connecting, "next");
    EXPECT_EQ(controller_->playingAnimation(), "connecting_start");
}

TEST_F(ConnectButtonTest, NotificationsWithoutConnectionInfoAreIgnored) {
    post(KelvoConnectionState::Connected, "a");
    // The object is a string and not a Kelvo::ConnectionInfo. The button was put into Connected
    // first, so a wrongly accepted post could show up as a changed label.
    center_->post(std::string(KelvoNotificationName::KelvoVPNStateNotification), std::string("Disconnected"));
    runUntilIdle();
    EXPECT_EQ(label(), "Connected   ");
}

TEST_F(ConnectButtonTest, StateFromAnotherThreadReachesTheWidgetsOnTheMainQueue) {
    std::thread poster([this] {
        Kelvo::ConnectionInfo info;
        info.state = KelvoConnectionState::Connected;
        center_->post(std::string(KelvoNotificationName::KelvoVPNStateNotification), info);
    });
    // The post has returned once join does, yet the label is still the old one: the update waits
    // in the main queue until runUntilIdle lets it run.
    poster.join();
    EXPECT_EQ(label(), "Disconnected");
    runUntilIdle();
    EXPECT_EQ(label(), "Connected   ");
}

TEST_F(ConnectButtonTest, AClickWhileConnectingDoesNothing) {
    // Account and server are both ready, so the connecting state is what holds the click back.
    signIn();
    storeRecommended(std::make_shared<Server>("DE", "Germany", ServerType::Country, "DE"));
    control_->setState(kelvosdk::KelvoVPNState::Connecting);
    settle();
    // Asserted before the click; with any other status the checks below would not cover this case.
    ASSERT_EQ(manager_->getCurrentVPNStatus(), 2);
    controller_->buttonConnect()->click();
    settle();
    EXPECT_EQ(manager_->getCurrentVPNStatus(), 2);
    EXPECT_TRUE(posted(KelvoNotificationName::KelvoVPNConnectionRequestedNotification).empty());
    EXPECT_EQ(sheetText(), "");
}

TEST_F(ConnectButtonTest, AClickWhileConnectedDisconnectsWithoutTheAccountCheck) {
    // No VPN account at all: the account check would refuse with a sheet.
    control_->setState(kelvosdk::KelvoVPNState::Connected);
    settle();
    // Set to true so that reading false afterwards proves the click cleared it.
    AppManager::shared().lastVPNStateConnected = true;
    controller_->buttonConnect()->click();
    settle();
    EXPECT_NE(manager_->getCurrentVPNStatus(), 3);
    EXPECT_FALSE(AppManager::shared().lastVPNStateConnected);
    EXPECT_EQ(sheetText(), "");
}

TEST_F(ConnectButtonTest, AClickWithoutAVPNAccountShowsTheNoSubscriptionSheet) {
    // Without signIn there is no account, so the click ends in a sheet and no connection request
    // is posted.
    controller_->buttonConnect()->click();
    settle();
    EXPECT_NE(sheetText(), "");
    EXPECT_TRUE(posted(KelvoNotificationName::KelvoVPNConnectionRequestedNotification).empty());
}

TEST_F(ConnectButtonTest, AClickConnectsToTheStoredRecommendedServer) {
    signIn();
    storeRecommended(std::make_shared<Server>("DE", "Germany", ServerType::Country, "DE"));
    controller_->buttonConnect()->click();
    settle();
    // Comparing the whole list also rules out a second request for the same click.
    EXPECT_EQ(posted(KelvoNotificationName::KelvoVPNConnectionRequestedNotification),
              std::vector<std::string>{"DE"});
    EXPECT_EQ(sheetText(), "");
}

TEST_F(ConnectButtonTest, AClickWithNoRecommendationConnectsOnceItArrives) {
    signIn();
    // The answer is scripted but no recommendation is stored, so the click has to wait for it.
    // settle then delivers NL, which ends the wait and starts the connect.
    answerNetherlands();
    controller_->buttonConnect()->click();
    settle();
    EXPECT_FALSE(controller_->model().isWaitingForRecommendation());
    EXPECT_EQ(posted(KelvoNotificationName::KelvoVPNConnectionRequestedNotification),
              std::vector<std::string>{"NL"});
    // Later recommendations connect nothing more.
    Kelvo::makeDefault()->refreshRecommendedLocation();
    settle();
    // The count stays at one because the wait ended with the first answer.
    EXPECT_EQ(posted(KelvoNotificationName::KelvoVPNConnectionRequestedNotification).size(), 1u);
}

TEST_F(ConnectButtonTest, ClicksOnTwoControlsWaitingForOneRecommendationDialOnce) {
    signIn();
    answerNetherlands();
    // The menu-bar item's model, beside the button's own.
    ConnectButtonModel menu(Kelvo::makeDefault(), AppPreferences::makeStandard(), SelectedInterfaceScreen::Topbar);
    // Both calls come before settle, so neither finds a recommendation, and the one answer has a
    // single wait left to serve.
    controller_->buttonConnect()->click();
    menu.connect();
    EXPECT_FALSE(controller_->model().isWaitingForRecommendation()) << "the later click took the wait over";
    settle();
    EXPECT_EQ(posted(KelvoNotificationName::KelvoVPNConnectionRequestedNotification),
              std::vector<std::string>{"NL"});
    EXPECT_FALSE(menu.isWaitingForRecommendation());
}

TEST_F(ConnectButtonTest, AnUnansweredRecommendationEndsTheWaitWithoutConnecting) {
    signIn();
    control_->failRecommendedLocation(foundation::Error("KelvoSDK", 1, "no location"));
    controller_->buttonConnect()->click();
    settle();
    // A failed request does not end the wait by itself; it goes on until the time limit has
    // passed.
    EXPECT_TRUE(controller_->model().isWaitingForRecommendation());
    // advance takes seconds, hence the conversion. Using the model's own constant keeps the test
    // in step when the limit changes.
    advance(std::chrono::duration<double>(ConnectButtonModel::recommendationWaitLimit).count());
    EXPECT_FALSE(controller_->model().isWaitingForRecommendation());
    // The scripted failure is removed and a working answer put in its place, so a recommendation
    // can arrive after the limit. It must not set off the connect that was given up.
    control_->clearScripts();
    answerNetherlands();
    Kelvo::makeDefault()->refreshRecommendedLocation();
    settle();
    EXPECT_TRUE(posted(KelvoNotificationName::KelvoVPNConnectionRequestedNotification).empty());
}

TEST_F(ConnectButtonTest, ConnectRefusalsThatNeedTheUserShowASheet) {
    struct Row {
        std::int64_t code;
        bool sheet;
    };
    // -1001 and -1002: a connection is already up, which the dashboard shows itself.
    const std::vector<Row> rows{{998, true},   {701, true},    {533, true},    {999, true},   {-1000, true},
                                {1111, true},  {-1001, false}, {-1002, false}, {5043, false}};
    // Each code has to start with no sheet on the window. The inner loop ends sheets until none is
    // attached, including one queued behind another, so that a leftover cannot count for the next
    // code.
    for (const auto& row : rows) {
        ConnectButtonModel::handleConnectError(foundation::Error("UserStatus", row.code, "refused"));
        runUntilIdle();
        EXPECT_EQ(!sheetText().isEmpty(), row.sheet) << row.code;
        while (auto* sheet = window_->attachedSheet()) window_->endSheet(sheet);
        runUntilIdle();
    }
    // A completion without an error must stay silent too.
    ConnectButtonModel::handleConnectError(std::nullopt);
    runUntilIdle();
    EXPECT_EQ(sheetText(), "");
}

}  // namespace
}  // namespace korvex::test
