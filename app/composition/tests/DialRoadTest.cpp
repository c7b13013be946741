#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <mutex>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include "AssembledAppFixture.h"
#include "appkit/Window.h"
#include "engine/Kelvo.h"
#include "engine/KelvoNotificationName.h"
#include "foundation/AppError.h"
#include "foundation/AppPreferences.h"
#include "foundation/PreservedPreferences.h"
#include "foundation/User.h"
#include "kelvosdk/testing/KelvoControl.h"
#include "kelvosdk/KelvoManager.h"

namespace korvex::test {
namespace {

// The connect requests of the assembled app against the SDK stand-in: which
// transport each really dials (seen through the dial control), what the user is
// shown where nothing can be dialled, and that no road reports a connection
// without a dial behind it.
class DialRoadTest : public AssembledAppFixture {
protected:
    ~DialRoadTest() override { kelvosdk::KelvoControl::simulateDials(false); }

    static kelvosdk::KelvoCountry loopbackCountry() {
        kelvosdk::KelvoDatacenters centre{70, std::string("127.0.0.70"), 0, "dc70.loopback.test"};
        centre.tags = std::vector<std::int64_t>{0, 7};
        kelvosdk::KelvoCity city;
        city.cityId = 7;
        city.name = "Loopback City";
        city.country = "LB";
        city.data_centers = std::vector<kelvosdk::KelvoDatacenters>{centre};
        kelvosdk::KelvoCountry country;
        country.country = "LB";
        country.name = "Loopback";
        country.iso_code = "LB";
        country.cities = std::vector<kelvosdk::KelvoCity>{city};
        country.dataCenters = city.data_centers;
        return country;
    }

    // Starts the signed-in app with the SDK's inventory on loopback and waits for its credential.
    void start() {
        startApp();
        // The VPN password the sign-in road fetches and keeps; the SDK gets the account with it.
        auto user = User::makeStandard();
        user.setVpnPassword(backend_->account().vpnPassword);
        Kelvo::initializeSDK(user);
        auto manager = kelvosdk::KelvoManager::sharedInstance();
        ASSERT_TRUE(manager);
        kelvosdk::KelvoControl control(manager);
        control.setInventory({loopbackCountry()});
        control.setLatency("127.0.0.70", 3);
        ASSERT_TRUE(waitFor([&] { return control.hasCredential(); })) << "the app never handed the SDK its account";
        // Every state the app is told of, to prove no Connected came without a dial.
        manager->setStateDidChangedHandler([this](std::int64_t state) {
            std::lock_guard lock(statesMutex_);
            states_.push_back(state);
        });
    }

    bool sawConnected() {
        std::lock_guard lock(statesMutex_);
        return std::find(states_.begin(), states_.end(), 3) != states_.end();
    }

    std::int64_t status() const { return kelvosdk::KelvoManager::sharedInstance()->getCurrentVPNStatus(); }

    // Whether some shown label of the main window holds the text.
    bool showsText(const QString& text) const {
        for (auto* widget : QApplication::allWidgets())
            if (auto* label = qobject_cast<QLabel*>(widget); label && label->isVisible() && label->text().contains(text))
                return true;
        return false;
    }

    // The error record of the last Unable-to-connect state the app posted: what its alert shows.
    std::optional<AppError> alertShown() const {
        std::optional<AppError> shown;
        for (const auto& n : posted_)
            if (n.name == KelvoNotificationName::KelvoVPNStateNotification)
                if (const auto* info = std::any_cast<Kelvo::ConnectionInfo>(&n.object);
                    info && info->state == KelvoConnectionState::UnableToConnect)
                    shown = info->error;
        return shown;
    }


    void connectTo(const std::string& road) {
        auto kelvo = Kelvo::makeDefault();
        auto done = [this](std::optional<foundation::Error> error) { outcome_ = error; };
        if (road == "quick") {
            kelvo->quickConnect(ConnectVia::SmartConnect, SelectedInterfaceScreen::Dashboard, ConnectionInitiatedBy::User,
                                SelectedInterface::Button, true, done);
        } else if (road == "dedicated") {
            auto server = std::make_shared<Server>("dip-1", "Dedicated", ServerType::DedicatedIp, "LB");
            server->host = "127.0.0.71";
            kelvo->connectToServer(server, ConnectVia::DedicatedIp, SelectedInterfaceScreen::Dashboard,
                                   ConnectionInitiatedBy::User, SelectedInterface::Button, false, true, done);
        } else {
            LastConnection record;
            record.connectVia = ConnectVia::Country;
            record.server = std::make_shared<Server>("LB", "Loopback", ServerType::Country, "LB");
            kelvo->connectToCountry(loopbackCountry(), record, true, done);
        }
    }

    std::mutex statesMutex_;
    std::vector<std::int64_t> states_;
    std::optional<std::optional<foundation::Error>> outcome_;
};

TEST_F(DialRoadTest, AutomaticQuickAndDedicatedRequestsDialTheProtocolTheyAskFor) {
    kelvosdk::KelvoControl::simulateDials();
    start();
    ASSERT_TRUE(PreservedPreferences::makeStandard().automaticProtocol()) << "the automatic protocol is the default";
    struct Case {
        const char* road;
        const char* serverIp;
        const char* protocol;
    };
    // The automatic choice starts with IKEv2, quick connect asks for IPSec, a dedicated IP for IKEv2.
    for (const auto& c : {Case{"country", "127.0.0.70", "IKEV"}, Case{"quick", "127.0.0.70", "IPSEC"},
                          Case{"dedicated", "127.0.0.71", "IKEV"}}) {
        SCOPED_TRACE(c.road);
        const auto before = kelvosdk::KelvoControl::dialled().size();
        outcome_.reset();
        connectTo(c.road);
        ASSERT_TRUE(waitFor([&] { return status() == 3; })) << "never connected";
        auto dials = kelvosdk::KelvoControl::dialled();
        ASSERT_EQ(dials.size(), before + 1);
        EXPECT_EQ(dials.back().protocolSlug, c.protocol);
        EXPECT_EQ(dials.back().serverIp, c.serverIp);
        EXPECT_EQ(dials.back().username, backend_->account().vpnUsername);
        ASSERT_TRUE(waitFor([&] { return outcome_.has_value(); }));
        EXPECT_FALSE(*outcome_) << (*outcome_)->localizedDescription();
        kelvosdk::KelvoManager::sharedInstance()->disconnectVPN();
        ASSERT_TRUE(waitFor([&] { return status() == 1; }));
    }
}

// The user presses Connect on the dashboard as soon as it shows, while the launch's
// account checks still wait for the backend: the press dials, with no sheet in its way.
TEST_F(DialRoadTest, ConnectPressedWhileTheLaunchChecksWaitDials) {
    using namespace std::chrono_literals;
    kelvosdk::KelvoControl::simulateDials();
    const support::ScriptedResponse slow{.status = 503, .delay = 5s};
    backend_->script("/user/profile", {slow, slow});
    backend_->script("/vpn/account/password", {slow, slow});
    start();
    QPushButton* connect = nullptr;
    for (int i = 0; i < 60 && !connect; ++i) {
        advance(0.5);
        settle();
        for (auto* button : mainWindow()->contentView()->findChildren<QPushButton*>("buttonConnect"))
            if (button->isVisible() && button->isEnabled()) connect = button;
    }
    ASSERT_NE(connect, nullptr) << "no Connect button on the dashboard";
    ASSERT_TRUE(AppPreferences::makeStandard().recommendedServer()) << "nothing to connect to yet";
    connect->click();
    settle();
    EXPECT_EQ(mainWindow()->attachedSheet(), nullptr) << "the press was answered by a sheet: " << shownTexts();
    ASSERT_TRUE(waitFor([&] { return !kelvosdk::KelvoControl::dialled().empty(); })) << "the press dialled nothing";
    EXPECT_EQ(kelvosdk::KelvoControl::dialled().back().protocolSlug, "IKEV") << "the automatic choice starts with IKEv2";
    ASSERT_TRUE(waitFor([&] { return status() == 3; }));
    kelvosdk::KelvoManager::sharedInstance()->disconnectVPN();
    ASSERT_TRUE(waitFor([&] { return status() == 1; }));
}

// Every protocol the user can choose has an engine: a hand-chosen one is dialled as it is,
// and with the fallback off nothing else is tried.
TEST_F(DialRoadTest, AProtocolChosenByHandIsDialledAsChosen) {
    kelvosdk::KelvoControl::simulateDials();
    start();
    auto preserved = PreservedPreferences::makeStandard();
    preserved.setAutomaticProtocol(false);
    preserved.setConnectToFallback(false);
    AppPreferences::makeStandard().setWgSystemExtensionStatus(1);
    preserved.setSelectedProtocol(VPNProtocol::WireGuard);
    connectTo("country");
    ASSERT_TRUE(waitFor([&] { return status() == 3; })) << "never connected: " << shownTexts();
    auto dials = kelvosdk::KelvoControl::dialled();
    ASSERT_EQ(dials.size(), 1u);
    EXPECT_EQ(dials[0].protocolSlug, "WireGuard");
    EXPECT_FALSE(alertShown().has_value());
    kelvosdk::KelvoManager::sharedInstance()->disconnectVPN();
    ASSERT_TRUE(waitFor([&] { return status() == 1; }));
}

TEST_F(DialRoadTest, WithoutTheRootServicesConnectSaysHowToInstallThemAndNeverConnects) {
    start();
    for (const char* road : {"quick", "country", "dedicated"}) {
        SCOPED_TRACE(road);
        posted_.clear();
        connectTo(road);
        ASSERT_TRUE(waitFor([&] { return alertShown().has_value(); })) << "no alert";
        EXPECT_EQ(alertShown()->title, "VPN Service Not Installed");
        EXPECT_NE(alertShown()->message.value_or("").find("sudo scripts/install-services"), std::string::npos);
        EXPECT_NE(status(), 3);
    }
    EXPECT_FALSE(sawConnected()) << "Connected without a dial";
    EXPECT_FALSE(showsText(QString::fromUtf8("You\u2019re Protected!"))) << shownTexts();
}

}  // namespace
}  // namespace korvex::test
