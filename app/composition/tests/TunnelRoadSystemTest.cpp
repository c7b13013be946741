#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QString>

#include <any>
#include <mutex>
#include <cstdlib>
#include <thread>

#include "AssembledAppFixture.h"
#include "appkit/Window.h"
#include "appkit/testing/LayoutCheck.h"
#include "engine/Kelvo.h"
#include "engine/KelvoNotificationName.h"
#include "foundation/AppPreferences.h"
#include "foundation/User.h"
#include "kelvosdk/testing/KelvoControl.h"
#include "kelvosdk/KelvoManager.h"
#include "support/vpnlab/LabService.h"
#include "support/vpnlab/VpnLab.h"
#include "support/vpnlab/VpnLabEnvironment.h"

namespace korvex::test {
namespace {

using namespace std::chrono_literals;
using support::VpnLab;

// The demo run's road, wired as ./scripts/run wires it as root: the lab's profile folder and
// the demo inventory for the SDK stand-in, the network-extension service in the lab's client
// namespace with a resolver file of its own, and the whole app as main assembles it. The
// user presses Connect on the dashboard; the tunnel crosses the veth pair to the demo server.
class TunnelRoadSystemTest : public AssembledAppFixture {
protected:
    void SetUp() override {
        KORVEX_REQUIRE_VPN_LAB();
        lab_ = support::VpnLabEnvironment::lab();
        ::setenv("KORVEX_OPENVPN_PROFILES", lab_->profileFolder().c_str(), 1);
        ::setenv("KORVEX_SDK_INVENTORY", KORVEX_DEMO_INVENTORY, 1);
        service_ = std::make_unique<support::LabService>(*lab_, home_.path() / "run");
        auto started = service_->start();
        ASSERT_TRUE(started) << started.error().localizedDescription();
        token_ = foundation::NotificationCenter::defaultCenter().addObserver(
            std::string(KelvoNotificationName::KelvoManagerTransmittedPackets),
            [this](const foundation::Notification& n) {
                if (const auto* traffic = std::any_cast<Kelvo::DataTransmission>(&n.object)) {
                    std::lock_guard lock(trafficMutex_);
                    traffic_.push_back(*traffic);
                }
            });
    }

    void TearDown() override {
        if (!service_) return;
        if (auto manager = kelvosdk::KelvoManager::sharedInstance()) manager->disconnectVPN();
        kelvosdk::KelvoControl::drain();
        EXPECT_TRUE(service_->stop()) << "no tunnel outlives its connection";
        service_.reset();
        ::unsetenv("KORVEX_OPENVPN_PROFILES");
        ::unsetenv("KORVEX_SDK_INVENTORY");
    }

    std::int64_t status() const { return kelvosdk::KelvoManager::sharedInstance()->getCurrentVPNStatus(); }

    void picture(const QString& name) {
        const char* folder = std::getenv("KORVEX_WINDOW_PICTURES");
        const QString path = QString::fromUtf8(folder ? folder : KORVEX_PICTURES_DIR);
        QDir().mkpath(path);
        EXPECT_TRUE(appkit::testing::windowPicture(*mainWindow()).save(path + "/" + name + ".png")) << name.toStdString();
    }


    VpnLab* lab_ = nullptr;
    std::unique_ptr<support::LabService> service_;
    foundation::ObserverToken token_;
    // The last count the app heard of; zeros before any.
    Kelvo::DataTransmission traffic() {
        std::lock_guard lock(trafficMutex_);
        return traffic_.empty() ? Kelvo::DataTransmission{} : traffic_.back();
    }

    std::mutex trafficMutex_;
    std::vector<Kelvo::DataTransmission> traffic_;
};

TEST_F(TunnelRoadSystemTest, ConnectOnTheDashboardMakesARealTunnelAndDisconnectEndsIt) {
    startApp();
    // The app's own launch hands the SDK the stored account.
    ASSERT_TRUE(waitFor([] { return kelvosdk::KelvoControl().hasCredential(); })) << "the app never handed over the account";
    // The launch's splash runs on the main queue's clock; the dashboard follows it.
    QPushButton* connect = nullptr;
    for (int i = 0; i < 60 && !connect; ++i) {
        advance(0.5);
        for (auto* button : mainWindow()->contentView()->findChildren<QPushButton*>("buttonConnect"))
            if (button->isVisible() && button->isEnabled()) connect = button;
    }
    ASSERT_NE(connect, nullptr) << "no Connect button on the dashboard";
    // A user presses Connect once the page names the place it will connect to.
    ASSERT_TRUE(waitFor([&] {
        advance(0.2);
        for (auto* label : mainWindow()->contentView()->findChildren<QLabel*>())
            if (label->isVisible() && label->text().contains("Lab City")) return true;
        return false;
    })) << "the dashboard never shows the recommended location";
    // The launch's account checks may have rebuilt the page meanwhile: press the button shown now.
    connect = nullptr;
    for (auto* button : mainWindow()->contentView()->findChildren<QPushButton*>("buttonConnect"))
        if (button->isVisible() && button->isEnabled()) connect = button;
    ASSERT_NE(connect, nullptr) << "no Connect button on the dashboard";
    connect->click();
    settle();
    ASSERT_EQ(mainWindow()->attachedSheet(), nullptr) << "the press was answered by a sheet: " << shownTexts();
    ASSERT_TRUE(waitFor([&] { return status() == 3; }, 90s)) << "not connected; status " << status();
    auto details = kelvosdk::KelvoManager::sharedInstance()->kelvoConnectionDetails();
    ASSERT_TRUE(details && details->protocol);
    EXPECT_EQ(details->protocol->protocol, "UDP");
    EXPECT_EQ(details->serverIp, VpnLab::ServerAddress);

    EXPECT_TRUE(lab_->hasOpenVPNDevice()) << "no TUN in the run's namespace";
    EXPECT_TRUE(lab_->ping(VpnLab::serverTunnelAddress("udp")));
    ASSERT_TRUE(waitFor([&] {
        return traffic().bitsIn > 0 && traffic().bitsOut > 0;
    }, 30s)) << "the tunnel's traffic reaches the app";
    const auto first = traffic();
    // The page's own timers (the connecting card's exit, the clock, the connected look) run
    // on the main queue's clock.
    advance(2);
    settle();
    picture("tunnel-road-connected");
    EXPECT_TRUE(lab_->ping(VpnLab::serverTunnelAddress("udp")));
    ASSERT_TRUE(waitFor([&] { return traffic().bitsIn > first.bitsIn; }, 30s)) << "the traffic does not move";
    advance(1);
    settle();
    picture("tunnel-road-connected-later");
    // The connection's details on the page count what the tunnel carried.
    const auto shown = [&](const char* name) {
        for (auto* widget : QApplication::allWidgets())
            if (auto* label = qobject_cast<QLabel*>(widget); label && label->isVisible() && label->objectName() == name)
                return label->text();
        return QString();
    };
    for (const char* name : {"dataIn", "dataOut"}) {
        const auto text = shown(name);
        EXPECT_FALSE(text.isEmpty() || text.startsWith("0 ")) << name << ": " << text.toStdString();
    }

    connect->click();
    ASSERT_TRUE(waitFor([&] { return status() == 1; }, 30s));
    EXPECT_TRUE(support::eventually([&] { return !lab_->hasOpenVPNDevice(); }, 20s)) << "the TUN goes";
    EXPECT_FALSE(lab_->ping(VpnLab::serverTunnelAddress("udp")));
    picture("tunnel-road-disconnected");
}

}  // namespace
}  // namespace korvex::test
