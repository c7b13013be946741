#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <cstdlib>
#include <mutex>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include "AssembledAppFixture.h"
#include "appkit/Application.h"
#include "appkit/Menu.h"
#include "appkit/Strings.h"
#include "appkit/TabViewController.h"
#include "appkit/Window.h"
#include "appkit/testing/LayoutCheck.h"
#include "engine/Kelvo.h"
#include "engine/KelvoNotificationName.h"
#include "foundation/AppError.h"
#include "foundation/AppPreferences.h"
#include "foundation/PreservedPreferences.h"
#include "foundation/User.h"
#include "kelvosdk/KelvoControl.h"
#include "kelvosdk/KelvoManager.h"
#include "shell/MainMenu.h"
#include "shell/SessionLogout.h"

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

    // The texts of the shown labels, for a failure's message.
    static std::string shownTexts() {
        std::string texts;
        for (auto* widget : QApplication::allWidgets())
            if (auto* label = qobject_cast<QLabel*>(widget); label && label->isVisible() && !label->text().isEmpty())
                texts += "[" + label->text().toStdString() + "] ";
        return texts;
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

    // The visible button of that name in any shown window.
    static QPushButton* shownButton(const QString& name) {
        for (auto* widget : QApplication::allWidgets())
            if (auto* button = qobject_cast<QPushButton*>(widget);
                button && button->objectName() == name && button->isVisible() && button->isEnabled())
                return button;
        return nullptr;
    }
    static appkit::Window* preferencesWindow() {
        for (auto* window : appkit::Window::windows())
            if (window->objectName() == QLatin1String(SessionLogout::preferencesWindowName) && window->isVisible())
                return window;
        return nullptr;
    }
    static int selectedPane(appkit::Window& window) {
        auto* tabs = qobject_cast<appkit::TabViewController*>(window.contentViewController());
        return tabs ? tabs->selectedTabViewItemIndex() : -1;
    }
    void picture(appkit::Window& window, const QString& name) {
        advance(1.0);
        settle();
        if (const char* folder = std::getenv("KORVEX_WINDOW_PICTURES"))
            appkit::testing::windowPicture(window).save(QString::fromUtf8(folder) + "/" + name + ".png");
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

// A dial that really fails (no network-extension service to take it) puts its catalogue
// text on the red bar with a Troubleshoot button; the button opens troubleshooting, which
// finds the account active and, the protocol being chosen by hand, offers the protocol
// settings in the separate preferences window.
TEST_F(DialRoadTest, TheFailedDialsBarLeadsToTroubleshootingAndOnToTheProtocolSettings) {
    start();
    auto preserved = PreservedPreferences::makeStandard();
    preserved.setAutomaticProtocol(false);
    preserved.setSelectedProtocol(VPNProtocol::UDP);
    QPushButton* connect = nullptr;
    ASSERT_TRUE(waitFor([&] { return (connect = shownButton("buttonConnect")) != nullptr; }));
    connect->click();
    QPushButton* troubleshoot = nullptr;
    ASSERT_TRUE(waitFor([&] { return (troubleshoot = shownButton("primaryButton")) != nullptr; })) << shownTexts();
    EXPECT_EQ(troubleshoot->text(), "Troubleshoot");
    EXPECT_NE(status(), 3);
    // The bar's text is whole: as tall as its wrapped lines, and no button over it.
    auto* bar = troubleshoot->window()->findChild<QWidget*>("boxView");
    ASSERT_NE(bar, nullptr);
    auto* text = bar->findChild<QLabel*>("barText");
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->text().contains("VPN Service Not Installed")) << text->text().toStdString();
    EXPECT_GE(text->height(), text->heightForWidth(text->width()));
    for (auto* button : bar->findChildren<QPushButton*>())
        if (button->isVisible() && button->objectName() != QLatin1String("closeButton"))
            EXPECT_FALSE(QRect(button->mapTo(bar, QPoint()), button->size())
                             .intersects(QRect(text->mapTo(bar, QPoint()), text->size())))
                << button->objectName().toStdString();
    EXPECT_TRUE(appkit::testing::layoutFaults(*mainWindow()).isEmpty())
        << appkit::testing::layoutFaults(*mainWindow()).join("; ").toStdString();
    picture(*mainWindow(), "road-failed-dial-bar");

    QTest::mouseClick(troubleshoot, Qt::LeftButton);
    QPushButton* openSettings = nullptr;
    ASSERT_TRUE(waitFor([&] {
        auto* page = mainWindow()->contentView()->findChild<QWidget*>("troubleshootPage");
        return page && page->isVisible() && (openSettings = shownButton("buttonPrimary")) != nullptr;
    })) << shownTexts();
    EXPECT_EQ(openSettings->text(), appkit::Strings::localized("troubleshoot.switch.automatic.protocol.button.primary"));
    EXPECT_TRUE(showsText(appkit::Strings::localized("troubleshoot.switch.automatic.protocol.title")));
    EXPECT_TRUE(appkit::testing::layoutFaults(*mainWindow()).isEmpty())
        << appkit::testing::layoutFaults(*mainWindow()).join("; ").toStdString();
    picture(*mainWindow(), "road-troubleshoot-switch-protocol");

    QTest::mouseClick(openSettings, Qt::LeftButton);
    appkit::Window* preferences = nullptr;
    ASSERT_TRUE(waitFor([&] { return (preferences = preferencesWindow()) != nullptr; })) << "no preferences window";
    EXPECT_EQ(selectedPane(*preferences), 1) << "the protocols pane first";
    EXPECT_NE(preferences, mainWindow());
    picture(*preferences, "road-troubleshoot-preferences-window");
}

// The tab bar's road to the separate preferences window: the app menu's Preferences item,
// on the protocols pane while a tunnel's system extension is not installed, and on the
// first pane once both are.
TEST_F(DialRoadTest, TheAppMenuOpensThePreferencesWindow) {
    start();
    auto* menuBar = mainWindow()->findChild<QMenuBar*>("mainMenu");
    ASSERT_NE(menuBar, nullptr);
    auto* menu = menuBar->findChild<appkit::Menu*>("applicationMenu");
    ASSERT_NE(menu, nullptr);
    QAction* item = menu->item(MainMenu::preferences);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->shortcut(), QKeySequence(QStringLiteral("Ctrl+,")));
    struct Case {
        std::int64_t status;
        int pane;
    };
    for (const auto& c : {Case{0, 1}, Case{1, 0}}) {
        SCOPED_TRACE(c.status);
        auto preferences = AppPreferences::makeStandard();
        preferences.setWgSystemExtensionStatus(c.status);
        preferences.setOpenVPNSystemExtensionStatus(c.status);
        item->trigger();
        appkit::Window* window = nullptr;
        ASSERT_TRUE(waitFor([&] { return (window = preferencesWindow()) != nullptr; })) << "no preferences window";
        EXPECT_EQ(selectedPane(*window), c.pane);
        EXPECT_TRUE(appkit::testing::layoutFaults(*window).isEmpty())
            << appkit::testing::layoutFaults(*window).join("; ").toStdString();
        picture(*window, QString("road-menu-preferences-window-%1").arg(c.pane));
        window->close();
        ASSERT_TRUE(waitFor([&] { return preferencesWindow() == nullptr; }));
    }
}

}  // namespace
}  // namespace korvex::test
