// Renders the panels offscreen into PNGs for a look by eye: not part of the suite.

#include "PanelsFixture.h"

#include "engine/KelvoNotificationName.h"
#include "engine/KorvexVPNService.h"
#include "kelvosdk/testing/KelvoControl.h"
#include "kit/NotificationBarController.h"
#include "panels/ConnectionDetailController.h"
#include "panels/ConnectionLocationController.h"
#include "panels/DashboardTopBar.h"
#include "panels/KillDedicatedSession.h"

#include <QApplication>
#include <QVBoxLayout>

#include <filesystem>
#include <thread>

using namespace korvex;

namespace {

class Gallery : public test::PanelsFixture {
protected:
    Gallery() {
        KorvexVPNService::installAnalytics(recorder_);
    }
    ~Gallery() override {
        // Waits for the SDK threads and runs what they queued while the recorder is still
        // installed. The fixture's own teardown comes after this destructor.
        kelvosdk::KelvoControl::drain();
        runUntilIdle();
        KorvexVPNService::installAnalytics(nullptr);
    }
    // A widget inside a laid-out page keeps the size the page gave it.
    void save(QWidget& widget, const char* name, QSize size = {}) {
        // A default QSize is invalid (-1 by -1), so leaving the size out skips the resize.
        if (size.isValid()) widget.resize(size);
        // Pending layout and paint work has to run before the grab, or the picture would show the
        // old geometry.
        runUntilIdle();
        const auto path = test::galleryOutputDir() / name;
        // A fatal assertion in a helper returns from the helper alone, so the test goes on to its
        // next picture.
        ASSERT_TRUE(widget.grab().save(QString::fromStdString(path.string())));
        std::printf("wrote %s\n", path.c_str());
    }

};

// Sets up account, last connection and SDK state before the controllers are built, then posts the
// connected state and the traffic figures to them.
TEST_F(Gallery, ConnectedDashboardPanels) {
    setAccount("demo_vpn_user", "uuid-demo");
    LastConnection last;
    last.connectVia = ConnectVia::Country;
    last.server = std::make_shared<Server>("de", "Germany", ServerType::Country, "de");
    AppPreferences::makeStandard().setLastConnection(last);
    AppPreferences::makeStandard().setOnGoingConnectionId("800000000.5");
    sdkControl_->setState(kelvosdk::KelvoVPNState::Connected);
    kelvosdk::KelvoLocation reported;
    reported.ip = "185.12.34.56";
    kelvosdk::KelvoCountry country;
    country.country = "DE";
    country.name = "Germany";
    reported.country = country;
    sdkControl_->answerConnectedLocation(reported);
    kelvosdk::KelvoControl::drain();

    QWidget page;
    page.setObjectName("dashboard");
    page.setStyleSheet("#dashboard, #connectionLocation { background: #1b1e3c; } QLabel { color: white; }");
    page.resize(400, 600);
    auto* column = new QVBoxLayout(&page);
    column->setContentsMargins(0, 0, 0, 0);
    ConnectionLocationController location(ConnectionLocationModel::makeDefault(), [this] { return tracker(); },
                                          [] { return new KillDedicatedSession; });
    ConnectionDetailController detail(ConnectionDetailModel(networking_, PreservedPreferences::makeStandard(),
                                                            AppPreferences::makeStandard(), User::makeStandard(),
                                                            tracker(), PanelLinks("https://www.korvexvpn.test")));
    // A plain QWidget does not paint a style sheet background without this attribute, so the panel
    // colour set above would be missing.
    location.view()->setAttribute(Qt::WA_StyledBackground);
    column->addWidget(location.view());
    // The stretch factor gives the detail panel the height that the location panel leaves free.
    column->addWidget(detail.view(), 1);
    window_->setContentView(&page);
    Kelvo::ConnectionInfo info;
    info.state = KelvoConnectionState::Connected;
    info.connectedIp = "185.12.34.56";
    center_->post(std::string(KelvoNotificationName::KelvoVPNStateNotification), info);
    // The counts are in bits: 734003200 is 700 x 1048576, or 87.5 MiB received, and 48234496 is 46
    // x 1048576, or 5.75 MiB sent.
    center_->post(std::string(KelvoNotificationName::KelvoManagerTransmittedPackets),
                  Kelvo::DataTransmission{.bitsIn = 734003200, .bitsOut = 48234496});
    // Both panels fill in asynchronously; a picture taken earlier could miss the port forwarding
    // status or the address.
    ASSERT_TRUE(waitFor([&] { return detail.portForwardingStatusUpdated() && location.ip().has_value(); }));
    advance(1.0);
    save(page, "connected-dashboard-detail.png", {400, 600});
    save(*location.view(), "location-panel.png");
    save(*detail.view(), "connection-detail-panel.png");
    // The page lives on this stack frame while the window belongs to the fixture, so the window
    // must let go of it before the test returns.
    window_->setContentView(nullptr);
}

TEST_F(Gallery, UnableToConnectTopBar) {
    // The controller has to exist before unableToConnect() posts, since it shows the bar in
    // response to that notification.
    NotificationBarController bar;
    bar.view()->resize(400, 60);
    AppError error;
    error.code = 5043;
    error.title = "Unable to connect.";
    error.message = "The server did not respond in time.";
    error.primaryCta = "Try another location";
    error.secondaryCta = "Help";
    error.action = "show-locations-screen";
    // Empty routes are enough, because no button is pressed here.
    auto topBar = std::make_shared<DashboardTopBar>(tracker(), "https://www.korvexvpn.test", DashboardTopBar::Routes{},
                                                    [error] { return DashboardTopBar::Record{error, {}}; });
    topBar->unableToConnect();
    runUntilIdle();
    bar.view()->resize(400, 60);
    save(*bar.view(), "unable-to-connect-top-bar.png", {400, 90});
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Qt needs the application object before any widget is made, and it has to outlive the tests.
    // GoogleTest goes first and takes its own flags out of argv.
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
