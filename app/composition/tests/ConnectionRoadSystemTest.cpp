// Connection changes in the assembled app over the VPN lab, clicked as a user clicks them:
// a protocol change while connected (with the kill switch on and the client's outer link
// watched), the rating sheet's Switch, IKEv2 from the demo dashboard, and troubleshooting
// reached from the red bar of a dial the lab's server really refused. Each leaves pictures
// of the whole window.

#include <gtest/gtest.h>

#include <signal.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>

#include <any>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "AssembledAppFixture.h"

#include "api/UserAuthentication.h"
#include "api/testing/LocalBackendClient.h"
#include "appkit/AttributedLabel.h"
#include "appkit/Strings.h"
#include "appkit/Window.h"
#include "appkit/testing/LayoutCheck.h"
#include "appkit/testing/SheetProbe.h"
#include "engine/Kelvo.h"
#include "engine/KelvoNotificationName.h"
#include "engine/StateListener.h"
#include "foundation/PreservedPreferences.h"
#include "foundation/Process.h"
#include "foundation/VPNProtocol.h"
#include "kelvosdk/testing/KelvoControl.h"
#include "kelvosdk/KelvoManager.h"
#include "support/vpnlab/LabService.h"
#include "support/vpnlab/LabWireGuardServer.h"
#include "support/vpnlab/VpnLab.h"
#include "support/vpnlab/VpnLabEnvironment.h"

namespace korvex::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using support::VpnLab;

nlohmann::json demoInventory() {
    std::ifstream in(KORVEX_DEMO_INVENTORY);
    return nlohmann::json::parse(in);
}

class ConnectionRoadSystemTest : public AssembledAppFixture {
protected:
    void SetUp() override {
        KORVEX_REQUIRE_VPN_LAB();
        lab_ = support::VpnLabEnvironment::lab();
        ASSERT_TRUE(lab_->startIkeServer());
        ::setenv("KORVEX_OPENVPN_PROFILES", lab_->profileFolder().c_str(), 1);
        ::setenv("KORVEX_IKE_CA", lab_->caFile().c_str(), 1);
        ::setenv("KORVEX_SDK_INVENTORY", KORVEX_DEMO_INVENTORY, 1);
        service_ = std::make_unique<support::LabService>(*lab_, home_.path() / "run");
        auto started = service_->start();
        ASSERT_TRUE(started) << started.error().localizedDescription();
    }

    void TearDown() override {
        if (service_) {
            if (auto manager = kelvosdk::KelvoManager::sharedInstance()) manager->disconnectVPN();
            kelvosdk::KelvoControl::drain();
        }
        for (auto* process : {&watcher_, &helper_})
            if (*process && (*process)->isRunning()) {
                // The supervisor ends the helper instance it started before it ends itself.
                (*process)->sendSignal(SIGTERM);
                (*process)->waitUntilExit();
            }
        if (service_) {
            EXPECT_TRUE(service_->stop()) << "no tunnel outlives its connection";
        }
        if (lab_) {
            (void)lab_->execInClient({"nft", "delete", "table", "ip", std::string(WatchTable)});
            (void)lab_->execInClient({"nft", "delete", "table", "inet", "korvexvpn"});
        }
        for (const char* name : {"KORVEX_OPENVPN_PROFILES", "KORVEX_IKE_CA", "KORVEX_SDK_INVENTORY",
                                 "KORVEX_WIREGUARD_PEERS", "KORVEX_WIREGUARD_CA", "KORVEX_HELPER_RULE_DIR"})
            ::unsetenv(name);
    }

    // An inventory of the test's own in place of the demo one.
    void useInventory(const nlohmann::json& inventory) {
        const auto file = home_.path() / "inventory.json";
        std::ofstream(file) << inventory.dump();
        ::setenv("KORVEX_SDK_INVENTORY", file.c_str(), 1);
    }

    // The protocol chosen by hand, as an earlier run stored it.
    static void storeProtocol(VPNProtocol protocol, bool fallback = true) {
        auto preserved = PreservedPreferences::makeStandard();
        preserved.setAutomaticProtocol(false);
        preserved.setSelectedProtocol(protocol);
        preserved.setConnectToFallback(fallback);
    }

    // The lab's WireGuard server behind the local backend's peer route, for the demo account.
    void serveWireGuard() {
        ASSERT_TRUE(lab_->startWireGuardServer());
        auto server = support::labWireGuardServer(*lab_);
        server.username = backend_->account().vpnUsername;
        server.password = backend_->account().vpnPassword;
        backend_->serveWireGuard(std::move(server));
        ::setenv("KORVEX_WIREGUARD_PEERS", backend_->server().url(std::string(support::wireGuardPeerPath)).c_str(), 1);
        ::setenv("KORVEX_WIREGUARD_CA", testing::testPki().ca().certificate.c_str(), 1);
    }

    // The real helper in the lab's client namespace, under our supervisor, on the socket the
    // app looks for in the service's runtime folder.
    // Without its rule folder it refuses every kill switch, as the installed unit's helper
    // would without /etc/pf.anchors.
    void startHelper(bool withRuleFolder = true) {
        const fs::path bin = std::getenv("KORVEX_BIN_DIR");
        const auto socket = service_->runtime() / "KorvexHelperTool.sock";
        if (withRuleFolder) fs::create_directories(home_.path() / "anchors");
        ::setenv("KORVEX_HELPER_RULE_DIR", (home_.path() / "anchors").c_str(), 1);
        helper_ = std::make_unique<foundation::Process>(
            "/usr/sbin/ip", std::vector<std::string>{"netns", "exec", lab_->clientNamespace(),
                                                     (bin / "korvex-supervise").string(), socket.string(), "--",
                                                     (bin / "KorvexHelperTool").string()});
        helper_->setStandardOutputHandler([](std::string_view) {});
        helper_->setStandardErrorHandler([](std::string_view) {});
        ASSERT_TRUE(helper_->launch());
        ASSERT_TRUE(support::eventually([&] { return fs::exists(socket); }, 5s)) << "the helper's socket";
    }

    // The client namespace's outer link: the device of its default route.
    std::string outerLink() const {
        std::istringstream in(lab_->ipInClient({"route", "show", "default"}).output);
        for (std::string word; in >> word;)
            if (word == "dev" && in >> word) return word;
        return {};
    }

    // Counts every IPv4 packet that leaves by the outer link for anything but the VPN
    // server, after every filter, the kill switch's with them; and sends pings to an address
    // beyond the tunnels all along, which only a leak would carry out.
    static constexpr std::string_view WatchTable = "kvroadwatch";
    void watchOuterLink() {
        const auto link = outerLink();
        ASSERT_FALSE(link.empty());
        const std::string table(WatchTable);
        for (const auto& command : std::vector<std::vector<std::string>>{
                 {"nft", "add", "table", "ip", table},
                 {"nft", "add", "chain", "ip", table, "leaving",
                  "{ type filter hook postrouting priority 1000; policy accept; }"},
                 {"nft", "add", "rule", "ip", table, "leaving", "oifname", link, "ip", "daddr", "!=",
                  std::string(VpnLab::ServerAddress), "counter"}}) {
            const auto loaded = lab_->execInClient(command);
            ASSERT_TRUE(loaded.ok()) << loaded.error;
        }
        watcher_ = std::make_unique<foundation::Process>(
            "/usr/sbin/ip", std::vector<std::string>{"netns", "exec", lab_->clientNamespace(), "ping", "-n", "-q",
                                                     "-i", "0.2", std::string(VpnLab::BeyondTunnelsAddress)});
        watcher_->setStandardOutputHandler([](std::string_view) {});
        watcher_->setStandardErrorHandler([](std::string_view) {});
        ASSERT_TRUE(watcher_->launch());
    }
    std::int64_t leftOutside() const {
        const auto listed = lab_->execInClient({"nft", "list", "chain", "ip", std::string(WatchTable), "leaving"});
        const auto at = listed.output.find("packets ");
        return at == std::string::npos ? -1 : std::atoll(listed.output.c_str() + at + 8);
    }
    // The kill switch's rules as loaded; empty while there are none.
    std::string killSwitchRules() const {
        const auto listed = lab_->execInClient({"nft", "list", "table", "inet", "korvexvpn"});
        return listed.ok() ? listed.output : std::string();
    }
    bool killSwitchPasses(std::string_view device) const {
        return killSwitchRules().find("iifname \"" + std::string(device) + "\"") != std::string::npos;
    }

    // The devices of the client namespace whose names start so.
    std::vector<std::string> devices(std::string_view prefix) const {
        std::vector<std::string> found;
        std::istringstream in(lab_->ipInClient({"-o", "link", "show"}).output);
        for (std::string index, name; in >> index >> name && std::getline(in, index);) {
            name = name.substr(0, name.find_first_of(":@"));
            if (name.starts_with(prefix)) found.push_back(name);
        }
        return found;
    }

    static std::int64_t status() { return kelvosdk::KelvoManager::sharedInstance()->getCurrentVPNStatus(); }
    static std::optional<kelvosdk::KelvoConnectionDetails> details() {
        return kelvosdk::KelvoManager::sharedInstance()->kelvoConnectionDetails();
    }
    static std::string dialled() {
        const auto d = details();
        return d && d->protocol ? d->protocol->protocol.value_or("") : std::string();
    }

    static QWidget* shown(const QString& name) {
        for (auto* widget : QApplication::allWidgets())
            if (widget->objectName() == name && widget->isVisible() && widget->isEnabled()) return widget;
        return nullptr;
    }
    template <class T>
    static T* shownAs(const QString& name) { return qobject_cast<T*>(shown(name)); }
    static QString labelText(const QString& name) {
        auto* label = shownAs<QLabel>(name);
        return label ? label->text() : QString();
    }
    // Plain labels and the bar's attributed text.
    static bool showsText(const QString& text) {
        for (auto* widget : QApplication::allWidgets()) {
            if (!widget->isVisible()) continue;
            if (auto* label = qobject_cast<QLabel*>(widget); label && label->text().contains(text)) return true;
            if (auto* label = qobject_cast<appkit::AttributedLabel*>(widget); label && label->text().contains(text))
                return true;
        }
        return false;
    }

    // The error of the last Unable-to-connect state the app posted, for a failure's message.
    std::string refusalShown() const {
        std::string shown = " (no refusal posted)";
        for (const auto& n : posted_)
            if (n.name == KelvoNotificationName::KelvoVPNStateNotification)
                if (const auto* info = std::any_cast<Kelvo::ConnectionInfo>(&n.object);
                    info && info->state == KelvoConnectionState::UnableToConnect)
                    shown = info->error ? " (refused: " + std::to_string(info->error->code) +
                                              " " + info->error->title.value_or("") + ")"
                                        : " (refused without an error)";
        return shown;
    }

    void picture(const QString& name) {
        advance(1.0);
        settle();
        const char* folder = std::getenv("KORVEX_WINDOW_PICTURES");
        const QString path = QString::fromUtf8(folder ? folder : KORVEX_PICTURES_DIR);
        QDir().mkpath(path);
        EXPECT_TRUE(appkit::testing::windowPicture(*mainWindow()).save(path + "/" + name + ".png")) << name.toStdString();
        const auto faults = appkit::testing::layoutFaults(*mainWindow());
        EXPECT_TRUE(faults.isEmpty()) << name.toStdString() << ": " << faults.join("; ").toStdString();
    }

    // Waits while the main queue's clock goes on by a step a second, as real time would
    // move it; each second waits for the queue's work rather than spinning.
    bool waitAdvancing(const std::function<bool()>& done, std::chrono::seconds limit, double step = 0.5) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            advance(step);
            if (waitFor(done, 1s)) return true;
        }
        return done();
    }

    // The signed-in app on its dashboard, naming Lab City. Settings stored before the start
    // would go to another defaults domain than the one the app then reads.
    void startOnDashboard() {
        startApp();
        ASSERT_TRUE(waitFor([] { return kelvosdk::KelvoControl().hasCredential(); })) << "no account handed over";
        // They end by showing the dashboard again, which would close a page a road opened before.
        ASSERT_TRUE(waitAdvancing([&] { return postedCount(std::string(UserAuthentication::ShowDashboard)) > 0; }, 60s))
            << "the start's account checks did not end";
        ASSERT_TRUE(waitAdvancing([&] {
            return shown("buttonConnect") && showsText("Lab City");
        }, 60s)) << "no Connect button naming Lab City: " << shownTexts();
    }
    void pressConnect() {
        // The launch's checks may have rebuilt the page meanwhile: the button shown now.
        auto* button = shownAs<QPushButton>("buttonConnect");
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
        ASSERT_EQ(mainWindow()->attachedSheet(), nullptr) << "the press was answered by a sheet: " << shownTexts();
    }

    // Connected as the SDK says, and the dashboard saying the same.
    void expectConnectedOver(const QString& protocolShown) {
        ASSERT_TRUE(waitAdvancing([&] {
            return status() == 3 && labelText("connectionProtocol") == protocolShown;
        }, 90s)) << "status " << status() << ", dialled " << dialled() << ": " << shownTexts();
    }

    void stopHelper() {
        helper_->sendSignal(SIGTERM);
        helper_->waitUntilExit();
        helper_.reset();
    }

    VpnLab* lab_ = nullptr;
    std::unique_ptr<support::LabService> service_;
    std::unique_ptr<foundation::Process> helper_;
    std::unique_ptr<foundation::Process> watcher_;
};

// Connected over OpenVPN with the kill switch on, the user picks WireGuard in the protocol
// settings and presses Reconnect: the tunnel really moves to a WireGuard device, the
// dashboard names WireGuard, and no packet leaves by the outer link outside the tunnel
// while it moves.
TEST_F(ConnectionRoadSystemTest, AProtocolChangeWhileConnectedMovesTheTunnelAndNothingLeaks) {
    ASSERT_NO_FATAL_FAILURE(serveWireGuard());
    ASSERT_NO_FATAL_FAILURE(startHelper());
    ASSERT_NO_FATAL_FAILURE(watchOuterLink());
    ASSERT_TRUE(support::eventually([&] { return leftOutside() > 0; }, 10s)) << "the watch sees the pings leave";

    ASSERT_NO_FATAL_FAILURE(startOnDashboard());
    PreservedPreferences::makeStandard().setEnableIKS(true);
    storeProtocol(VPNProtocol::UDP);
    ASSERT_NO_FATAL_FAILURE(pressConnect());
    ASSERT_NO_FATAL_FAILURE(expectConnectedOver("UDP"));
    EXPECT_EQ(devices("kvov").size(), 1u);
    EXPECT_TRUE(devices("kvwg").empty());
    // The app loads the connected server's rules a moment after Connected.
    ASSERT_TRUE(waitAdvancing([&] { return killSwitchPasses("kvov*"); }, 30s))
        << "the kill switch never let the OpenVPN device pass: " << killSwitchRules();
    EXPECT_TRUE(lab_->ping(VpnLab::serverTunnelAddress("udp"))) << "the kill switch blocks the tunnel itself";
    // Rules just loaded may still see a ping already past them.
    std::this_thread::sleep_for(500ms);
    const auto before = leftOutside();
    picture("connection-road-openvpn");
    ASSERT_NE(shown("preferencesTab"), nullptr);
    QTest::mouseClick(shownAs<QPushButton>("preferencesTab"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return shown("btn_protocol") != nullptr; })) << shownTexts();
    QTest::mouseClick(shownAs<QPushButton>("btn_protocol"), Qt::LeftButton);
    QToolButton* popup = nullptr;
    ASSERT_TRUE(waitFor([&] { return (popup = shownAs<QToolButton>("protocolPopup")) != nullptr; })) << shownTexts();
    picture("connection-road-protocols-udp");
    QAction* wireGuard = nullptr;
    for (auto* action : popup->menu()->actions())
        if (action->text() == "WireGuard") wireGuard = action;
    ASSERT_NE(wireGuard, nullptr);
    wireGuard->trigger();
    ASSERT_TRUE(waitFor([&] { return appkit::testing::sheetOn(mainWindow()) != nullptr; })) << "no reconnect question";
    picture("connection-road-reconnect-question");
    ASSERT_TRUE(appkit::testing::pressButton(mainWindow(), "Reconnect"));

    ASSERT_NO_FATAL_FAILURE(expectConnectedOver("WireGuard"));
    EXPECT_EQ(dialled(), "WireGuard");
    EXPECT_TRUE(support::eventually([&] { return devices("kvov").empty(); }, 20s)) << "the OpenVPN device stays";
    EXPECT_EQ(devices("kvwg").size(), 1u);
    ASSERT_TRUE(waitAdvancing([&] { return killSwitchPasses("kvwg*"); }, 30s))
        << "the kill switch never let the WireGuard device pass: " << killSwitchRules();
    EXPECT_TRUE(lab_->ping(VpnLab::WireGuardServerTunnel)) << "nothing passes the new tunnel";
    EXPECT_EQ(leftOutside(), before) << "packets left outside the tunnel while it moved";
    picture("connection-road-protocols-wireguard");
    QTest::mouseClick(shownAs<QPushButton>("dashboardTab"), Qt::LeftButton);
    picture("connection-road-wireguard");
    EXPECT_EQ(leftOutside(), before);
}

// A kill switch that did not load is said, never passed off as loaded: a helper without its rule
// folder refuses the rules, then no helper answers at all. Each time the switch stays as the user
// set it, nothing is loaded, the dashboard's red bar says the kill switch is not active and the
// Advanced pane's status line says why. With its folder the helper loads the rules into the
// namespace's table, and the bar goes.
TEST_F(ConnectionRoadSystemTest, AKillSwitchThatDidNotLoadIsSaidOnTheBarAndTheStatusLine) {
    ASSERT_NO_FATAL_FAILURE(startHelper(false));
    ASSERT_NO_FATAL_FAILURE(startOnDashboard());
    PreservedPreferences::makeStandard().setEnableIKS(true);
    storeProtocol(VPNProtocol::UDP);
    const QString barTitle = "Kill switch not active";

    struct Failure {
        const char* name;
        std::function<void()> arrange;
        KillSwitchState state;
        QString statusLine;
    };
    const Failure failures[] = {
        {"refused", [] {}, KillSwitchState::NotLoaded,
         "Kill switch not active: the firewall helper did not load its rules"},
        {"no-helper", [&] { stopHelper(); }, KillSwitchState::HelperNotRunning,
         "Kill switch not active: the firewall helper is not running"},
    };
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.name);
        failure.arrange();
        ASSERT_NO_FATAL_FAILURE(pressConnect());
        ASSERT_NO_FATAL_FAILURE(expectConnectedOver("UDP"));
        ASSERT_TRUE(waitAdvancing([&] {
            return StateListener::killSwitchState() == failure.state && showsText(barTitle);
        }, 30s)) << "no bar for the kill switch: " << shownTexts();
        EXPECT_TRUE(PreservedPreferences::makeStandard().enableIKS()) << "the setting stays as the user chose it";
        EXPECT_EQ(killSwitchRules(), "") << "a kill switch was loaded after all";
        picture(QString("killswitch-road-%1-dashboard").arg(failure.name));

        QTest::mouseClick(shownAs<QPushButton>("preferencesTab"), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return shown("btn_advance") != nullptr; })) << shownTexts();
        QTest::mouseClick(shownAs<QPushButton>("btn_advance"), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return labelText("labelHelpertoolStatus") == failure.statusLine; }))
            << "status line: " << labelText("labelHelpertoolStatus").toStdString() << "; " << shownTexts();
        // It stays while the failure does, not for a moment only.
        advance(5.0);
        settle();
        EXPECT_EQ(labelText("labelHelpertoolStatus"), failure.statusLine);
        picture(QString("killswitch-road-%1-advanced").arg(failure.name));
        QTest::mouseClick(shownAs<QPushButton>("dashboardTab"), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return showsText(barTitle); })) << shownTexts();

        kelvosdk::KelvoManager::sharedInstance()->disconnectVPN();
        ASSERT_TRUE(waitAdvancing([&] { return status() == 1 && !showsText(barTitle); }, 30s))
            << "the bar outlives the connection: " << shownTexts();
    }

    ASSERT_NO_FATAL_FAILURE(startHelper(true));
    ASSERT_NO_FATAL_FAILURE(pressConnect());
    ASSERT_NO_FATAL_FAILURE(expectConnectedOver("UDP"));
    ASSERT_TRUE(waitAdvancing([&] { return killSwitchPasses("kvov*"); }, 30s))
        << "the kill switch never loaded: " << killSwitchRules();
    EXPECT_TRUE(waitAdvancing([&] { return StateListener::killSwitchState() == KillSwitchState::Loaded; }, 10s));
    EXPECT_FALSE(showsText(barTitle));
    picture("killswitch-road-loaded-dashboard");
}

// Thumbs down, a reason whose answer is another server, Switch: the connection moves from
// the first data centre of Lab City to the second, which the IKE server answers on its
// second address.
TEST_F(ConnectionRoadSystemTest, TheRatingSheetsSwitchMovesTheConnectionToTheOtherServer) {
    auto inventory = demoInventory();
    auto& city = inventory["countries"][0]["cities"][0];
    city["data_centers"].push_back({{"dataCenterId", 71}, {"ip", std::string(VpnLab::IkePfsServerAddress)},
                                    {"hostname", std::string(VpnLab::IkeServerName)}, {"latency", 0},
                                    {"tags", {0, 7}}});
    inventory["countries"][0]["dataCenters"] = city["data_centers"];
    useInventory(inventory);
    ASSERT_NO_FATAL_FAILURE(startOnDashboard());
    storeProtocol(VPNProtocol::IKEv2);
    ASSERT_NO_FATAL_FAILURE(pressConnect());
    ASSERT_NO_FATAL_FAILURE(expectConnectedOver("IKEv2"));
    ASSERT_EQ(details()->serverIp, VpnLab::ServerAddress);
    EXPECT_TRUE(lab_->ping(VpnLab::IkeTunnelAddress));
    QPushButton* thumbsDown = nullptr;
    ASSERT_TRUE(waitAdvancing([&] {
        return (thumbsDown = shownAs<QPushButton>("feedbackThumbsDown")) != nullptr;
    }, 30s)) << "the feedback prompt did not open";
    picture("switch-road-connected");
    QTest::mouseClick(thumbsDown, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return shown("connectionRating") != nullptr; })) << "no rating sheet";
    QRadioButton* slow = nullptr;
    for (auto* radio : shown("connectionRating")->findChildren<QRadioButton*>())
        if (radio->text().contains("Slow speed")) slow = radio;
    ASSERT_NE(slow, nullptr);
    QTest::mouseClick(slow, Qt::LeftButton, {}, QPoint(8, slow->height() / 2));
    picture("switch-road-rating-sheet");
    QTest::mouseClick(shownAs<QPushButton>("connectionRatingSubmit"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] {
        auto* sheet = appkit::testing::sheetOn(mainWindow());
        return sheet && sheet->findChild<QWidget*>("connectionRating") == nullptr && showsText("Switch server?");
    })) << "no Switch question: " << shownTexts();
    picture("switch-road-question");
    ASSERT_TRUE(appkit::testing::pressButton(mainWindow(), "Switch"));

    ASSERT_TRUE(waitAdvancing([&] {
        const auto d = details();
        return status() == 3 && d && d->serverIp == VpnLab::IkePfsServerAddress;
    }, 90s)) << "status " << status() << ", server " << (details() ? details()->serverIp.value_or("") : "");
    EXPECT_EQ(details()->nasIdentifier, "nas-71");
    const auto sas = lab_->ikeServerControl({"--list-sas"}).output;
    EXPECT_NE(sas.find(std::string(VpnLab::IkePfsServerAddress)), std::string::npos) << sas;
    EXPECT_TRUE(lab_->ping(VpnLab::IkeTunnelAddress)) << "nothing passes the moved tunnel";
    ASSERT_NO_FATAL_FAILURE(expectConnectedOver("IKEv2"));
    picture("switch-road-moved");
}

// IKEv2 chosen by hand, Connect on the dashboard of the demo set-up: the demo inventory's
// name for the data centre is one the lab's IKE server answers to.
TEST_F(ConnectionRoadSystemTest, IkeV2FromTheDemoDashboardConnects) {
    ASSERT_NO_FATAL_FAILURE(startOnDashboard());
    storeProtocol(VPNProtocol::IKEv2);
    ASSERT_NO_FATAL_FAILURE(pressConnect());
    ASSERT_NO_FATAL_FAILURE(expectConnectedOver("IKEv2"));
    EXPECT_EQ(dialled(), "IKEV");
    EXPECT_EQ(details()->serverAddress, "dc70.lab.test");
    EXPECT_TRUE(lab_->ping(VpnLab::IkeTunnelAddress)) << "nothing passes the tunnel";
    const auto sas = lab_->ikeServerControl({"--list-sas"}).output;
    EXPECT_NE(sas.find("demo_vpn_user"), std::string::npos) << sas;
    picture("ike-road-connected");
    QTest::mouseClick(shownAs<QPushButton>("buttonConnect"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return status() == 1; }, 30s));
    EXPECT_FALSE(lab_->ping(VpnLab::IkeTunnelAddress));
    picture("ike-road-disconnected");
}

// Connected over IKEv2, the server's charon is killed (no DELETE comes): within 15 s the
// dashboard no longer says the user is protected, and the SDK no longer says Connected.
TEST_F(ConnectionRoadSystemTest, AnIkeServerKilledIsNoLongerShownAsConnected) {
    ASSERT_NO_FATAL_FAILURE(startOnDashboard());
    storeProtocol(VPNProtocol::IKEv2, false);
    ASSERT_NO_FATAL_FAILURE(pressConnect());
    ASSERT_NO_FATAL_FAILURE(expectConnectedOver("IKEv2"));
    ASSERT_TRUE(waitAdvancing([&] { return labelText("lblTitle") == QString::fromUtf8("You’re Protected!"); }, 10s))
        << shownTexts();
    ASSERT_TRUE(lab_->stopIkeServer("KILL"));
    const auto killed = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitAdvancing([&] {
        return status() != 3 && labelText("lblTitle") != QString::fromUtf8("You’re Protected!");
    }, 15s)) << "status " << status() << ": " << shownTexts();
    RecordProperty("left_connected_ms", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                           std::chrono::steady_clock::now() - killed).count()));
    picture("ike-road-server-killed");
    EXPECT_FALSE(lab_->ping(VpnLab::IkeTunnelAddress));
}

// A data centre whose name the IKE server has no configuration for: the server refuses the
// dial, the red bar shows the catalogue's text with Troubleshoot, and that button opens
// troubleshooting, which checks the account and offers its next step.
TEST_F(ConnectionRoadSystemTest, TheRedBarOfARefusedDialLeadsToTroubleshooting) {
    auto inventory = demoInventory();
    for (auto* list : {&inventory["countries"][0]["cities"][0]["data_centers"], &inventory["countries"][0]["dataCenters"]})
        (*list)[0]["hostname"] = "dc79.lab.test";
    useInventory(inventory);
    ASSERT_NO_FATAL_FAILURE(startOnDashboard());
    // Without the fallback, the refusal is what the user sees.
    storeProtocol(VPNProtocol::IKEv2, false);
    ASSERT_NO_FATAL_FAILURE(pressConnect());
    QPushButton* troubleshoot = nullptr;
    ASSERT_TRUE(waitAdvancing([&] {
        troubleshoot = shownAs<QPushButton>("primaryButton");
        return troubleshoot && !troubleshoot->text().isEmpty();
    }, 90s)) << "no button on the bar: " << shownTexts() << refusalShown();
    EXPECT_EQ(troubleshoot->text(), "Troubleshoot");
    EXPECT_NE(status(), 3);
    EXPECT_TRUE(showsText("Server Not Set Up")) << shownTexts();
    // Nothing of the page lies over the bar's text.
    const auto* text = shown("barText");
    ASSERT_NE(text, nullptr);
    const QRect textArea(text->mapTo(mainWindow(), QPoint()), text->size());
    for (const char* name : {"favoritesButton", "primaryButton", "closeButton"})
        if (const auto* other = shown(name)) {
            EXPECT_FALSE(QRect(other->mapTo(mainWindow(), QPoint()), other->size()).intersects(textArea)) << name;
        }
    picture("troubleshoot-road-bar");

    QTest::mouseClick(troubleshoot, Qt::LeftButton);
    ASSERT_TRUE(waitAdvancing([&] {
        return shown("troubleshootPage") && !shown("troubleshootLoading") && shown("buttonPrimary");
    }, 30s)) << shownTexts();
    // The account is active and the protocol was chosen by hand: the automatic one is offered.
    EXPECT_EQ(labelText("userStatusTitle"), appkit::Strings::localized("troubleshoot.switch.automatic.protocol.title"));
    EXPECT_EQ(shownAs<QPushButton>("buttonPrimary")->text(),
              appkit::Strings::localized("troubleshoot.switch.automatic.protocol.button.primary"));
    picture("troubleshoot-road-page");
}

}  // namespace
}  // namespace korvex::test
