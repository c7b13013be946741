#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>

#include "DashboardFixture.h"
#include "api/AppManager.h"
#include "dashboard/ConnectionComponentsController.h"
#include "engine/KelvoNotificationName.h"
#include "foundation/PreservedPreferences.h"

namespace korvex::test {
namespace {

// Owns the section under test and counts how often it asks for the detail panel. The window, the
// centre and the stored defaults belong to the base class and outlive it.
class ConnectionComponentsTest : public DashboardFixture {
protected:
    ConnectionComponentsTest() {
        // The account is stored before the controller exists, so whatever it looks up on
        // construction already finds "vpnuser" signed in.
        signIn();
        controller_ = std::make_unique<ConnectionComponentsController>();
        controller_->openConnectionDetail = [this](ConnectionComponentsController&) { ++detailOpened_; };
        window_->setContentView(controller_->view());
        runUntilIdle();
    }
    ~ConnectionComponentsTest() override {
        // The window lets go of the view before the controller that supplied it is destroyed; the
        // window itself lives on until the base destructor.
        window_->setContentView(nullptr);
        controller_.reset();
    }
    QString title() const { return controller_->lblTitle()->text(); }
    QString subtitle() const { return controller_->lblSubTitle()->text(); }
    QString location() const { return controller_->recommendedName()->text(); }

    std::unique_ptr<ConnectionComponentsController> controller_;
    int detailOpened_ = 0;
};

TEST_F(ConnectionComponentsTest, TitlesFollowTheState) {
    struct Row {
        KelvoConnectionState state;
        QString title;
        QString subtitle;
    };
    // The rows run in order on one controller, so each also checks the move from the row before
    // it. Redialing and Disconnecting keep the titles of a connected VPN.
    const std::vector<Row> rows{
        {KelvoConnectionState::Connecting, "Connecting To", "Fastest VPN Server"},
        {KelvoConnectionState::Connected, QString::fromUtf8("You\u2019re Protected!"), "Enjoy Internet Freedom Securely"},
        {KelvoConnectionState::Redialing, QString::fromUtf8("You\u2019re Protected!"), "Enjoy Internet Freedom Securely"},
        {KelvoConnectionState::Disconnecting, QString::fromUtf8("You\u2019re Protected!"),
         "Enjoy Internet Freedom Securely"},
        {KelvoConnectionState::Disconnected, "Connect To", "Fastest VPN Server"},
        {KelvoConnectionState::UnableToConnect, "Connect To", "Fastest VPN Server"},
    };
    for (const auto& row : rows) {
        post(row.state, "id");
        EXPECT_EQ(title(), row.title) << caseName(row.state);
        EXPECT_EQ(subtitle(), row.subtitle) << caseName(row.state);
    }
}

TEST_F(ConnectionComponentsTest, TheLocationSlotNamesTheRecommendedServer) {
    struct Row {
        ServerPointer server;
        QString text;
    };
    // A country shows its name alone, while the other types append the last field, so city
    // "Berlin" in "DE" reads "Berlin, DE". With no server both halves are empty and only the
    // separator ", " is left.
    const std::vector<Row> rows{
        {std::make_shared<Server>("DE", "Germany", ServerType::Country, "DE"), "Germany"},
        {std::make_shared<Server>("12", "Berlin", ServerType::City, "DE"), "Berlin, DE"},
        {std::make_shared<Server>("f", "Fastest", ServerType::FastestServer, "xx"), "Fastest, xx"},
        {nullptr, ", "},
    };
    for (const auto& row : rows) {
        storeRecommended(row.server);
        controller_->showRecommendedServer();
        EXPECT_EQ(location(), row.text);
    }
    // showRecommendedServer() is not called this time: the Disconnected post alone has to replace
    // the ", " left by the last row.
    storeRecommended(std::make_shared<Server>("DE", "Germany", ServerType::Country, "DE"));
    post(KelvoConnectionState::Disconnected);
    EXPECT_EQ(location(), "Germany");
}

TEST_F(ConnectionComponentsTest, WhileConnectingTheSlotShowsTheRequestedServer) {
    // Germany is put in the slot first, so that Paris appearing later shows the requested server
    // winning over the recommended one.
    storeRecommended(std::make_shared<Server>("DE", "Germany", ServerType::Country, "DE"));
    controller_->showRecommendedServer();
    center_->post(std::string(KelvoNotificationName::KelvoVPNConnectionRequestedNotification),
                  std::make_shared<Server>("7", "Paris", ServerType::City, "FR"));
    runUntilIdle();
    post(KelvoConnectionState::Connecting, "a");
    EXPECT_EQ(location(), "Paris, FR");
    // A payload that is not a server clears the remembered request instead of leaving Paris in
    // place.
    center_->post(std::string(KelvoNotificationName::KelvoVPNConnectionRequestedNotification), std::string("x"));
    runUntilIdle();
    EXPECT_EQ(controller_->requestedServer(), nullptr);
}

TEST_F(ConnectionComponentsTest, ConnectedShowsProtocolAndTimeUntilDisconnected) {
    EXPECT_TRUE(controller_->connectionTimer()->isHidden());
    EXPECT_TRUE(controller_->connectionProtocol()->isHidden());
    post(KelvoConnectionState::Connected, "a");
    EXPECT_TRUE(controller_->isTimerRunning());
    EXPECT_FALSE(controller_->connectionTimer()->isHidden());
    EXPECT_FALSE(controller_->connectionProtocol()->isHidden());
    EXPECT_EQ(controller_->connectionProtocolTitle()->text(), "Connected Protocol: ");
    EXPECT_TRUE(controller_->connectionProtocolBtn()->isEnabled());
    // Only the shape, such as 00:00:00, is checked, so the result does not depend on how much time
    // has been counted.
    static const QRegularExpression clock("^\\d\\d:\\d\\d:\\d\\d$");
    EXPECT_TRUE(clock.match(controller_->connectionTimer()->text()).hasMatch())
        << controller_->connectionTimer()->text().toStdString();
    // The connected state is also noted in the shared manager, outside the section; the fixture
    // installs a new manager for each test.
    EXPECT_TRUE(AppManager::shared().lastVPNStateConnected);

    // A redial hides the time but keeps it counting.
    post(KelvoConnectionState::Redialing, "a");
    EXPECT_TRUE(controller_->connectionTimer()->isHidden());
    EXPECT_TRUE(controller_->isTimerRunning());
    post(KelvoConnectionState::Disconnected, "a");
    EXPECT_FALSE(controller_->isTimerRunning());
    EXPECT_TRUE(controller_->connectionProtocol()->isHidden());
    EXPECT_FALSE(controller_->connectionProtocolBtn()->isEnabled());
}

TEST_F(ConnectionComponentsTest, TheDetailPanelOpensOncePerConnection) {
    // Repeating Connected with id "a" must not open the panel again, so the count stays at 1. The
    // second opening follows both a Disconnected and a new id, so the test does not tell which of
    // the two allows it.
    post(KelvoConnectionState::Connected, "a");
    post(KelvoConnectionState::Connected, "a");
    EXPECT_EQ(detailOpened_, 1);
    post(KelvoConnectionState::Disconnected, "a");
    post(KelvoConnectionState::Connected, "b");
    EXPECT_EQ(detailOpened_, 2);
    // With a connection already up when the SDK is ready the panel opens regardless.
    control_->setState(kelvosdk::KelvoVPNState::Connected);
    settle();
    center_->post(std::string(KelvoNotificationName::KelvoSDKInitialized));
    runUntilIdle();
    EXPECT_EQ(detailOpened_, 3);
}

TEST_F(ConnectionComponentsTest, FailedAttemptsKeepTheirErrorAndProperties) {
    Kelvo::ConnectionInfo info;
    info.state = KelvoConnectionState::UnableToConnect;
    AppError error;
    error.code = 5060;
    info.error = error;
    int unable = 0;
    // The handler captures a local by reference and stays installed, so no failure may be posted
    // once this body has ended.
    controller_->unableToConnectHandler = [&](ConnectionComponentsController&, const Kelvo::ConnectionInfo&) {
        ++unable;
    };
    // The properties travel beside the info as the notification's userInfo, and the section has to
    // keep both.
    postInfo(info, foundation::Dictionary{{"reason", "timeout"}});
    EXPECT_EQ(unable, 1);
    ASSERT_TRUE(controller_->error().has_value());
    EXPECT_EQ(controller_->error()->code, 5060);
    ASSERT_TRUE(controller_->utcProperties().has_value());
    post(KelvoConnectionState::Connecting, "b");
    EXPECT_FALSE(controller_->error().has_value());
}

TEST(ConnectionComponentsProtocol, ProtocolNamesAreShortened) {
    // Matching is case-sensitive: "OPENVPN_UDP" becomes "UDP" while "openvpn_udp" comes back
    // unchanged. Names without a short form, including the empty one, are returned as they are.
    const std::vector<std::pair<std::string, QString>> rows{
        {"IKEV", "IKEv2"},         {"IPSEC", "IPSec"},         {"openvpn_udp", "openvpn_udp"},
        {"OPENVPN_UDP", "UDP"},    {"OPENVPN_TCP", "TCP"},     {"IKEV_TCP", "IKEv2"},
        {"WireGuard", "WireGuard"}, {"Automatic", "Automatic"}, {"", ""}};
    for (const auto& [protocol, shown] : rows) {
        EXPECT_EQ(ConnectionComponentsController::protocolName(protocol), shown) << protocol;
    }
}

TEST_F(ConnectionComponentsTest, TheLocationButtonDisconnectsWithoutTheCheckAndIgnoresClicksWhileConnecting) {
    (void)defaults_->remove("UserPreferences.vpnUsername");
    // The stored username has just been removed, so the empty sheet texts below show that the
    // button asks nothing even without an account name.
    control_->setState(kelvosdk::KelvoVPNState::Connecting);
    settle();
    controller_->recommendedBtn()->click();
    // Settling after the click gives a disconnect that should not have started the time to show up
    // in the status.
    settle();
    EXPECT_EQ(manager_->getCurrentVPNStatus(), 2);
    EXPECT_EQ(sheetText(), "");
    control_->setState(kelvosdk::KelvoVPNState::Connected);
    settle();
    controller_->recommendedBtn()->click();
    settle();
    EXPECT_NE(manager_->getCurrentVPNStatus(), 3);
    EXPECT_EQ(sheetText(), "");
}

TEST_F(ConnectionComponentsTest, AStateNotificationWithoutConnectionInfoChangesNothing) {
    post(KelvoConnectionState::Connected, "a");
    // The payload is plain text and not a ConnectionInfo, so even the word "Disconnected" must
    // leave the timer and the title alone.
    center_->post(std::string(KelvoNotificationName::KelvoVPNStateNotification), std::string("Disconnected"));
    runUntilIdle();
    EXPECT_TRUE(controller_->isTimerRunning());
    EXPECT_EQ(title(), QString::fromUtf8("You\u2019re Protected!"));
}

// Only a switch of the VPN account hides the bar: the launch storing the signed-in account
// again leaves a failed connect's bar where the user can read it.
TEST_F(ConnectionComponentsTest, OnlyASwitchedVpnAccountHidesTheBar) {
    struct Case {
        const char* account;
        std::size_t hides;
    };
    // The cases share one controller, and hides is a running total because posted() covers the
    // whole test. "vpnuser" is already signed in and gives 0, "otheruser" is a switch and gives 1,
    // and repeating it leaves the total at 1.
    for (const auto& c : {Case{"vpnuser", 0}, Case{"otheruser", 1}, Case{"otheruser", 1}}) {
        SCOPED_TRACE(c.account);
        (void)defaults_->set("UserPreferences.vpnUsername", std::string(c.account));
        center_->post("VPNAccountDidChangeNotification");
        runUntilIdle();
        EXPECT_EQ(posted("HideNotification").size(), c.hides);
    }
}

}  // namespace
}  // namespace korvex::test
