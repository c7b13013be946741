// The road of one connection from the dashboard: an account signed in through the
// password sign-in against the local backend, the SDK set up for it as the app does,
// then Connect, Connected with the time running, and Disconnect, in the real main window.

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>

#include <cstdlib>
#include <thread>

#include "SignInFixture.h"
#include "appkit/Strings.h"
#include "appkit/Window.h"
#include "appkit/testing/LayoutCheck.h"
#include "dashboard/ConnectButtonController.h"
#include "dashboard/ConnectionComponentsController.h"
#include "dashboard/ConnectionStateViewController.h"
#include "dashboard/DashboardApp.h"
#include "dashboard/DashboardHomeController.h"
#include "engine/KelvoNotificationName.h"
#include "foundation/User.h"
#include "panels/ConnectionBottomController.h"
#include "panels/ConnectionLocationController.h"
#include "shell/AppMainViewController.h"
#include "shell/MainWindowController.h"

namespace korvex::testing {
namespace {

void deliverQtEvents() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

kelvosdk::KelvoCountry netherlands() {
    kelvosdk::KelvoCountry country;
    country.country = "NL";
    country.iso_code = "NL";
    country.name = "Netherlands";
    kelvosdk::KelvoCity city;
    city.cityId = 31;
    city.name = "Amsterdam";
    city.country = "NL";
    city.data_centers = std::vector<kelvosdk::KelvoDatacenters>{{310, "127.0.0.31", 0, "nl-ams"}};
    country.cities = std::vector<kelvosdk::KelvoCity>{city};
    country.protocols = std::vector<kelvosdk::KelvoProtocol>{kelvosdk::KelvoProtocol("UDP")};
    return country;
}

class RoadConnectTest : public SignInFixture {
protected:
    void TearDown() override {
        state_.reset();
        main_.reset();
        pump();
        app_.reset();
        pump();
        SignInFixture::TearDown();
    }

    void pump() {
        for (int i = 0; i < 3; ++i) {
            kelvosdk::KelvoControl::drain();
            do {
                deliverQtEvents();
            } while (loop_->runUntilIdle() > 0);
        }
    }
    void waitFor(const std::function<bool()>& done) {
        ASSERT_TRUE(loop_->runUntil([&] {
            deliverQtEvents();
            kelvosdk::KelvoControl::drain(std::chrono::milliseconds(50));
            return done();
        }, 20s));
        pump();
    }
    // Pictures for a person to look at, only when a folder is named.
    void picture(const char* name) {
        const char* folder = std::getenv("KORVEX_DASHBOARD_PICTURES");
        if (!folder || !main_) return;
        appkit::testing::windowPicture(*main_->window()).save(QString::fromUtf8(folder) + "/" + name + ".png");
        // On a real X server the whole screen too, with the tray icon in the tray host.
        if (QGuiApplication::platformName() == "xcb")
            QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromUtf8(folder) + "/" + name +
                                                                 "-screen.png");
    }

    std::unique_ptr<DashboardApp> app_;
    std::unique_ptr<MainWindowController> main_;
    foundation::ObserverToken state_;
};

TEST_F(RoadConnectTest, ConnectFromTheDashboardThroughTheEngineAndBack) {
    auto model = makeLoginModel(makeAuthentication());
    PasswordSignIn signIn(networking_->sharedClient(), model);
    signIn.signIn(backend_->account().email, backend_->account().loginPassword, [](auto) {});
    runUntil([] { return User::makeStandard().loggedIn(); });
    ASSERT_TRUE(User::makeStandard().vpnUsername().has_value());

    // The app's core set-up after a sign-in, then the SDK's inventory and answers.
    Kelvo::initializeSDK(User::makeStandard());
    control_->setInventory({netherlands()});
    kelvosdk::KelvoLocation recommended;
    recommended.country = netherlands();
    control_->answerRecommendedLocation(recommended);
    kelvosdk::KelvoLocation reached = recommended;
    reached.ip = "127.0.0.31";
    control_->answerConnectedLocation(reached);
    Kelvo::makeDefault()->refreshRecommendedLocation();
    pump();

    app_.reset(DashboardApp::install());
    app_->setParent(nullptr);
    main_ = std::make_unique<MainWindowController>();
    main_->setContentViewController(new AppMainViewController);
    main_->showWindow();
    pump();
    auto* home = main_->window()->contentViewController()->findChild<DashboardHomeController*>();
    ASSERT_NE(home, nullptr);
    auto& section = *home->connectionComponents();
    auto& button = *home->connectButton();
    ASSERT_NE(app_->statusMenu(), nullptr);

    EXPECT_EQ(section.lblTitle()->text(), "Connect To");
    EXPECT_EQ(section.recommendedName()->text(), "Netherlands");
    EXPECT_EQ(button.labelStatus()->text(), appkit::Strings::localized("vpn.disconnected"));
    EXPECT_EQ(app_->statusMenu()->iconName(), "StatusMenuDisconnected");
    // The bottom card slides in over its own animation.
    loop_->advance(1s);
    pump();
    picture("disconnected");
    // The card sits inside the bottom area the page's layout gave it.
    const auto cards = home->bottom()->presentedViewControllers();
    ASSERT_EQ(cards.size(), 1);
    EXPECT_TRUE(home->bottom()->view()->rect().contains(cards.front()->view()->geometry()));

    // What the page shows while the attempt is under way, seen after its own handlers ran.
    struct Seen {
        QString title, label, icon;
    };
    std::optional<Seen> connecting;
    state_ = foundation::NotificationCenter::defaultCenter().addObserver(
        std::string(KelvoNotificationName::KelvoVPNStateNotification), [&](const foundation::Notification& n) {
            const auto* info = std::any_cast<Kelvo::ConnectionInfo>(&n.object);
            if (!info || info->state != KelvoConnectionState::Connecting) return;
            foundation::DispatchQueue::main().async([&] {
                if (connecting) return;
                connecting = Seen{section.lblTitle()->text(), button.labelStatus()->text(),
                                  app_->statusMenu()->iconName()};
                picture("connecting");
            });
        });

    button.buttonConnect()->click();
    waitFor([&] { return section.connectionTimer()->isVisible(); });
    ASSERT_TRUE(connecting.has_value());
    EXPECT_EQ(connecting->title, "Connecting To");
    EXPECT_EQ(connecting->label, appkit::Strings::localized("vpn.connecting"));
    EXPECT_EQ(connecting->icon, "StatusMenuConnecting");

    EXPECT_EQ(section.lblTitle()->text(), QString::fromUtf8("You\u2019re Protected!"));
    EXPECT_EQ(button.labelStatus()->text(), appkit::Strings::localized("vpn.connected") + "   ");
    EXPECT_EQ(button.buttonConnect()->toolTip(), "Tap to Disconnect");
    EXPECT_TRUE(section.connectionProtocol()->isVisible());
    // The automatic protocol dials IKEv2 first.
    EXPECT_EQ(section.connectionProtocol()->text(), "IKEv2");
    EXPECT_EQ(app_->statusMenu()->iconName(), "StatusMenuConnected");
    waitFor([&] { return home->locationPanel()->ipText() == "127.0.0.31"; });
    // The label counts from the connection's own start, by the wall clock: compared with
    // that clock rather than a fixed text, as a slow machine may show a second already.
    const QRegularExpression clock("^(\\d\\d):(\\d\\d):(\\d\\d)$");
    const auto shownSeconds = [&]() -> std::optional<long long> {
        const auto match = clock.match(section.connectionTimer()->text());
        if (!match.hasMatch()) return std::nullopt;
        return match.captured(1).toLongLong() * 3600 + match.captured(2).toLongLong() * 60 +
               match.captured(3).toLongLong();
    };
    const auto connectedFor = [&]() -> long long {
        const auto since = manager_->getConnectedTime();
        if (!since) return -1;
        return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now() - *since).count();
    };
    const auto first = shownSeconds();
    ASSERT_TRUE(first.has_value()) << section.connectionTimer()->text().toStdString();
    EXPECT_LE(*first, connectedFor()) << "counts from before the connection";

    // The label follows the connection's start on each tick of its one-second timer.
    std::this_thread::sleep_for(1100ms);
    const auto before = connectedFor();
    loop_->advance(1s);
    pump();
    const auto ticked = shownSeconds();
    ASSERT_TRUE(ticked.has_value()) << section.connectionTimer()->text().toStdString();
    EXPECT_GT(*ticked, *first) << "the tick left the label as it was";
    EXPECT_GE(*ticked, before);
    EXPECT_LE(*ticked, connectedFor());
    picture("connected");

    button.buttonConnect()->click();
    waitFor([&] { return section.lblTitle()->text() == "Connect To"; });
    EXPECT_FALSE(section.connectionTimer()->isVisible());
    EXPECT_FALSE(section.connectionProtocol()->isVisible());
    EXPECT_EQ(button.labelStatus()->text(), appkit::Strings::localized("vpn.disconnected"));
    EXPECT_EQ(app_->statusMenu()->iconName(), "StatusMenuDisconnected");
    EXPECT_EQ(manager_->getCurrentVPNStatus(), 1);
}

}  // namespace
}  // namespace korvex::testing
