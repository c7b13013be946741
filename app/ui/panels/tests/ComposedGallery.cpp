// Renders the dashboard page with the panels in place, offscreen, into PNGs for a look
// by eye: not part of the suite.

#include "PanelsFixture.h"

#include "dashboard/ConnectionComponentsController.h"
#include "dashboard/ConnectionStateViewController.h"
#include "dashboard/DashboardHomeController.h"
#include "engine/KelvoNotificationName.h"
#include "engine/KorvexVPNService.h"
#include "foundation/AppPreferences.h"
#include "panels/ConnectionDetailController.h"
#include "panels/ConnectionLocationController.h"

#include <QApplication>

#include <filesystem>

using namespace korvex;

namespace {

// Puts the complete dashboard page into the test window for a logged-in demo account. Each test
// brings the page into one state through the SDK control and posted notifications, then saves a
// grab of it.
class ComposedGallery : public test::PanelsFixture {
protected:
    ComposedGallery() {
        // Installed ahead of makePage so that events tracked while the page loads reach the
        // recorder.
        KorvexVPNService::installAnalytics(recorder_);
        // The account, the preferences and the SDK credential come before the page is made, so
        // that it loads for a logged-in user.
        setAccount("demo_vpn_user", "uuid-demo");
        (void)defaults_->set("UserPreferences.status", std::string("active"));
        (void)defaults_->set("UserPreferences.loggedIn", true);
        sdk_->setKelvoCredential(kelvosdk::KelvoCredential("demo_vpn_user", "secret"));
        page_.reset(DashboardHomeController::makePage());
        window_->setContentView(page_->view());
        runUntilIdle();
        // value(0) gives null when the page has no children, and the cast gives null for another
        // type; the tests assert home_ before using it.
        home_ = qobject_cast<DashboardHomeController*>(page_->childViewControllers().value(0));
    }
    // The window lets go of the view before its controller is deleted. SDK work is then drained
    // and the event loop emptied, so that late callbacks run while the recorder is still
    // installed.
    ~ComposedGallery() override {
        window_->setContentView(nullptr);
        page_.reset();
        kelvosdk::KelvoControl::drain();
        runUntilIdle();
        KorvexVPNService::installAnalytics(nullptr);
    }
    void save(QWidget& widget, const char* name) {
        runUntilIdle();
        const auto path = test::galleryOutputDir() / name;
        // A failed ASSERT leaves only this function: the test is marked failed but goes on after
        // the call.
        ASSERT_TRUE(widget.grab().save(QString::fromStdString(path.string())));
        std::printf("wrote %s\n", path.c_str());
    }
    void post(const Kelvo::ConnectionInfo& info, foundation::Dictionary userInfo = {}) {
        center_->post(std::string(KelvoNotificationName::KelvoVPNStateNotification), info,
                      std::move(userInfo));
        // Handles the work the notification queued, then moves time on so the page can finish
        // reacting before it is grabbed.
        settle();
        advance(2.0);
    }

    std::unique_ptr<ConnectionStateViewController> page_;
    // The page owns this controller, so a QPointer is used: it becomes null by itself when the
    // page is deleted.
    QPointer<DashboardHomeController> home_;
};

TEST_F(ComposedGallery, ConnectedWithTheDetailPanelOpen) {
    ASSERT_TRUE(home_);
    LastConnection last;
    last.connectVia = ConnectVia::Country;
    last.server = std::make_shared<Server>("de", "Germany", ServerType::Country, "de");
    AppPreferences::makeStandard().setLastConnection(last);
    // The same id is sent in the Connected notification below, so the stored attempt and the
    // reported one agree.
    AppPreferences::makeStandard().setOnGoingConnectionId("800000000.5");
    kelvosdk::KelvoLocation reported;
    reported.ip = "185.12.34.56";
    kelvosdk::KelvoCountry country;
    country.country = "DE";
    country.name = "Germany";
    reported.country = country;
    // Scripted before the state changes, so that the answer is ready once the connected location
    // is asked for.
    sdkControl_->answerConnectedLocation(reported);
    sdkControl_->setState(kelvosdk::KelvoVPNState::Connected);
    settle();
    Kelvo::ConnectionInfo info;
    info.state = KelvoConnectionState::Connected;
    info.connectedIp = "185.12.34.56";
    info.connectionId = "800000000.5";
    post(info);
    // The panel shows these totals as bytes in steps of 1024: 734003200 is 700 MB and 48234496 is
    // 46 MB.
    center_->post(std::string(KelvoNotificationName::KelvoManagerTransmittedPackets),
                  Kelvo::DataTransmission{.bitsIn = 734003200, .bitsOut = 48234496});
    // The page presents the detail panel by itself when connected; an empty list becomes null here
    // and stops the test at the assertion.
    const auto presented = home_->presentedViewControllers();
    auto* detail = presented.isEmpty()
                       ? nullptr
                       : qobject_cast<ConnectionDetailController*>(presented.front());
    ASSERT_NE(detail, nullptr);
    // The port-forwarding reply and the address arrive separately, and a grab taken before both
    // would show unfinished panels.
    ASSERT_TRUE(waitFor([&] {
        return detail->portForwardingStatusUpdated() && home_->locationPanel()->ip().has_value();
    }));
    advance(2.0);
    save(*window_, "composed-connected-dashboard-detail.png");
    // The panel draws on the page's background: take its part of the window.
    auto* panel = home_->locationPanel()->view();
    const auto path = test::galleryOutputDir() / "composed-location-panel.png";
    // mapTo converts the panel's top left corner to window coordinates, which is what grab expects
    // for its rectangle.
    ASSERT_TRUE(window_->grab(QRect(panel->mapTo(window_.get(), QPoint()), panel->size()))
                    .save(QString::fromStdString(path.string())));
    std::printf("wrote %s\n", path.c_str());
}

TEST_F(ComposedGallery, UnableToConnectTopBar) {
    ASSERT_TRUE(home_);
    // The cards ask the SDK for a fresh recommendation each time they appear.
    kelvosdk::KelvoLocation recommended;
    kelvosdk::KelvoCountry country;
    country.country = "NL";
    country.iso_code = "NL";
    country.name = "Netherlands";
    recommended.country = country;
    sdkControl_->answerRecommendedLocation(recommended);
    // Posted once the answer is in place, so that a card shown anew can pick up the Netherlands.
    center_->post("PreferencesRefreshed");
    settle();
    advance(1.0);
    settle();
    AppError error;
    error.code = 5043;
    error.title = "Unable to connect.";
    error.message = "The server did not respond in time.";
    error.primaryCta = "Change location";
    error.secondaryCta = "Help";
    error.action = "show-locations-screen";
    Kelvo::ConnectionInfo info;
    info.state = KelvoConnectionState::UnableToConnect;
    info.error = error;
    // The server id travels in the user info, beside the error that supplies the title, message
    // and button texts.
    post(info, {{"server", std::string("de")}});
    save(*window_, "composed-unable-to-connect.png");
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Widgets need a QApplication, so it exists before the tests run. InitGoogleTest comes first
    // and takes its own flags out of the arguments.
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
