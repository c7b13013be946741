/*
 * Checks the sheets that Alert puts on the window and what each answer leads to: VPN status
 * changes, tracked events, stored preferences and connect requests. The fixture steers a simulated
 * VPN SDK, and its connect callback records each request instead of dialling, keeping the
 * completion so that a test can refuse the connect later and see which sheet follows. Pending SDK
 * work and the UI loop have to be drained before a sheet or a result is read. Preferences, the
 * shared AppManager and the SDK are shared state, so tests set or clear what they depend on first.
 */
#include "KitFixture.h"

#include "api/AppManager.h"
#include "appkit/Strings.h"
#include "appkit/testing/SheetProbe.h"
#include "engine/KorvexVPNService.h"
#include "kelvosdk/testing/KelvoControl.h"
#include "foundation/Bundle.h"
#include "kit/Alert.h"

#include <QLabel>
#include <QPushButton>
#include <QUrlQuery>

using namespace korvex;

namespace {

// The SDK stand-in with its control interface, analytics recorded, and a recording connect.
class ConnectionSheetsTest : public test::KitFixture {
protected:
    // One recorded connect. The status is read at the moment of the call, because it may have
    // changed by the time a test looks, and the completion is kept uncalled so that the test can
    // answer the request itself.
    struct Connected {
        std::shared_ptr<Kelvo> kelvo;
        Alert::ConnectRequest request;
        std::int64_t statusAtConnect;
        Alert::ConnectCompletion completion;
    };

    // The order matters: the SDK is reset before its shared manager is fetched, the control is
    // built on that manager, and the Kelvo object is made last, when the recorder is installed and
    // the old AppManager is gone.
    ConnectionSheetsTest() {
        kelvosdk::KelvoControl::reset();
        kelvosdk::KelvoControl::simulateDials();
        manager_ = kelvosdk::KelvoManager::sharedInstanceWithKelvoConfiguration({});
        control_ = std::make_unique<kelvosdk::KelvoControl>(manager_);
        control_->setInventory({});
        KorvexVPNService::installAnalytics(recorder_);
        AppManager::setShared(nullptr);
        kelvo_ = Kelvo::makeDefault();
        server_ = std::make_shared<Server>("de-1", "Frankfurt", ServerType::City, "DE");
        // The callback captures the fixture, so a sheet holding it must not outlive the test; the
        // destructor ends one that is still attached.
        connect_ = [this](std::shared_ptr<Kelvo> kelvo, const Alert::ConnectRequest& request,
                          Alert::ConnectCompletion completion) {
            connects_.push_back({kelvo, request, manager_->getCurrentVPNStatus(), completion});
        };
    }
    // Ends a leftover sheet first and settles, so that anything its closing sets off still runs
    // against a live SDK and recorder. Only then is the shared state torn down.
    ~ConnectionSheetsTest() override {
        if (auto* sheet = window_->attachedSheet()) {
            window_->endSheet(sheet);
        }
        settle();
        kelvosdk::KelvoControl::reset();
        KorvexVPNService::installAnalytics(nullptr);
        AppManager::setShared(nullptr);
    }

    // Drains the SDK before the UI loop, so that work the SDK hands to the UI is delivered as
    // well. A failed ASSERT leaves only this helper; the calling test carries on.
    void settle() {
        ASSERT_TRUE(kelvosdk::KelvoControl::drain());
        runUntilIdle();
    }
    void state(kelvosdk::KelvoVPNState state) {
        control_->setState(state);
        settle();
    }
    // Runs the loop before pressing, so that a sheet shown asynchronously is there to press, and
    // again afterwards, so that the effects of the answer have landed. The tests ignore the
    // result, so a button that was not pressed shows up in their later expectations.
    bool press(int index) {
        runUntilIdle();
        const bool pressed = appkit::testing::pressAlertButton(window_.get(), index);
        runUntilIdle();
        return pressed;
    }
    // Returns a marker text when no alert is attached, so that a test can compare for the absence
    // of a sheet as well as for a title.
    QString shownTitle() {
        auto* alert = appkit::Alert::forWindow(appkit::testing::sheetOn(window_.get()));
        return alert ? alert->messageText() : QString("<no sheet>");
    }
    QString shownMessage() {
        auto* alert = appkit::Alert::forWindow(appkit::testing::sheetOn(window_.get()));
        return alert ? alert->informativeText() : QString("<no sheet>");
    }
    // Gives -1 without a sheet, which keeps that case apart from an alert with no buttons.
    int buttonCount() {
        auto* alert = appkit::Alert::forWindow(appkit::testing::sheetOn(window_.get()));
        return alert ? static_cast<int>(alert->buttons().size()) : -1;
    }
    std::vector<std::string> events() const { return recorder_->names(); }
    // Looks only at the first tracked event of that name, so a test that shows the same sheet
    // twice must clear the recorder in between. "<absent>" means that the property is missing or
    // is not text, "<no event>" that the event was never tracked.
    std::string property(const std::string& event, const std::string& key) const {
        for (const auto& t : recorder_->tracked) {
            if (t.event == event) {
                auto it = t.properties.find(key);
                return it != t.properties.end() && it->second.toText() ? *it->second.toText() : "<absent>";
            }
        }
        return "<no event>";
    }
    // The source of the values Paris, City, Recent and Dashboard that later tests expect back. A
    // missing and an empty identifier are stored as different values, because the switch-server
    // test covers both.
    void storeLastConnection(std::optional<std::string> nasIdentifier) {
        LastConnection last;
        last.selectedInterface = SelectedInterface::Recent;
        last.connectVia = ConnectVia::City;
        last.selectedInterfaceScreen = SelectedInterfaceScreen::Dashboard;
        last.server = std::make_shared<Server>("fr-2", "Paris", ServerType::City, "FR");
        last.nasIdentifier = std::move(nasIdentifier);
        AppPreferences::makeStandard().setLastConnection(last);
    }
    // Passes Location and Search where the stored connection has Dashboard and Recent, so an
    // expectation shows which of the two sources a value came from.
    void showChangeConnection() {
        Alert().showChangeConnection(kelvo_, server_, ConnectVia::City, SelectedInterfaceScreen::Location,
                                     ConnectionInitiatedBy::User, SelectedInterface::Search, false, connect_);
        runUntilIdle();
    }
    QString L(const char* key) { return appkit::Strings::localized(key); }

    std::shared_ptr<kelvosdk::KelvoManager> manager_;
    // Declared after manager_, so it is destroyed before the manager it was built on.
    std::unique_ptr<kelvosdk::KelvoControl> control_;
    std::shared_ptr<Kelvo> kelvo_;
    ServerPointer server_;
    Alert::Connect connect_;
    std::vector<Connected> connects_;
};

}  // namespace

// Accepts the sheet from three starting states. AppManager's flag is cleared only when a
// connection was fully up; from Connecting or Disconnected it stays true. In each case exactly one
// connect follows, carrying the values passed to the sheet.
TEST_F(ConnectionSheetsTest, ChangeConnectionStopsTheOldConnectionThenConnects) {
    using State = kelvosdk::KelvoVPNState;
    struct Case {
        const char* name;
        State before;
        bool lastConnectedAfter;  // AppManager's flag, true before the answer
    };
    for (const auto& c : {Case{"connected", State::Connected, false}, Case{"connecting", State::Connecting, true},
                          Case{"disconnected", State::Disconnected, true}}) {
        SCOPED_TRACE(c.name);
        recorder_->tracked.clear();
        connects_.clear();
        storeLastConnection("nas-1");
        state(c.before);
        // Set after state() has settled, so that nothing set off by the status change can alter
        // the starting value.
        AppManager::shared().lastVPNStateConnected = true;

        showChangeConnection();
        EXPECT_EQ(shownTitle(), L("coc.alert.title"));
        EXPECT_EQ(buttonCount(), 2);
        EXPECT_EQ(events(), std::vector<std::string>{"app_view_connection_over_connection_popup"});
        EXPECT_EQ(property("app_view_connection_over_connection_popup", "selected_location"), "Frankfurt");
        // The current location comes from the stored last connection, while the selected one comes
        // from the server passed in.
        EXPECT_EQ(property("app_view_connection_over_connection_popup", "currently_connected_location"), "Paris");
        EXPECT_EQ(property("app_view_connection_over_connection_popup", "connect_via"), "City");
        EXPECT_EQ(property("app_view_connection_over_connection_popup", "selected_interface"), "Search");
        EXPECT_EQ(property("app_view_connection_over_connection_popup", "selected_interface_screen"), "Location");

        press(0);
        // Settling lets the old connection go down, advancing by one poll interval lets the
        // waiting code notice, and settling again delivers the connect. Without the step in time
        // the cases that wait would see no connect.
        settle();
        advance(Alert::changeConnectionPoll.count());
        settle();

        EXPECT_EQ(AppManager::shared().lastVPNStateConnected.load(), c.lastConnectedAfter);
        ASSERT_EQ(connects_.size(), 1u);
        const auto& made = connects_.front();
        EXPECT_EQ(made.kelvo, kelvo_);
        EXPECT_EQ(made.request.server, server_);
        EXPECT_EQ(made.request.connectVia, ConnectVia::City);
        EXPECT_EQ(made.request.selectedInterfaceScreen, SelectedInterfaceScreen::Location);
        EXPECT_EQ(made.request.selectedInterface, SelectedInterface::Search);
        EXPECT_FALSE(made.request.forceIKEv2);
        EXPECT_FALSE(made.request.refuseIfActive);
        // Status 2 is Connecting and 3 is Connected, the same numbers that the cancel and decline
        // tests read back after setting those states.
        EXPECT_NE(made.statusAtConnect, 2);
        EXPECT_NE(made.statusAtConnect, 3) << "connects only once the old connection is down";
        EXPECT_EQ(events().back(), "app_accept_connection_over_connection_popup");
        // Stays Disconnected because the recording callback never dials.
        EXPECT_EQ(manager_->getCurrentVPNStatus(), static_cast<std::int64_t>(State::Disconnected));
    }
}

// The clock is not advanced between the press and the check, so the connect cannot have depended
// on a poll.
TEST_F(ConnectionSheetsTest, ChangeConnectionWithNothingUpConnectsWithoutWaiting) {
    state(kelvosdk::KelvoVPNState::Disconnected);
    showChangeConnection();
    press(0);
    EXPECT_EQ(connects_.size(), 1u);
}

TEST_F(ConnectionSheetsTest, DecliningChangeConnectionSendsNothingAndConnectsNothing) {
    state(kelvosdk::KelvoVPNState::Connected);
    showChangeConnection();
    press(1);
    settle();
    // Goes one unit past the timeout, so that a wait started by mistake would have run out and
    // shown its effect before the checks.
    advance(Alert::changeConnectionTimeout.count() + 1);
    settle();
    EXPECT_TRUE(connects_.empty());
    EXPECT_EQ(events(), std::vector<std::string>{"app_view_connection_over_connection_popup"});
    EXPECT_EQ(manager_->getCurrentVPNStatus(), 3);
}

TEST_F(ConnectionSheetsTest, ConnectRefusalsFromTheChangeReachTheAccountSheets) {
    showChangeConnection();
    press(0);
    ASSERT_EQ(connects_.size(), 1u);
    // Calls the recorded completion by hand, in place of a refusal from the engine. Code 533 must
    // lead to the disabled-account sheet even though the connect began at the change-connection
    // sheet.
    connects_.front().completion(foundation::Error("KorvexVPNErrorDomain", 533, "disabled"));
    runUntilIdle();
    EXPECT_EQ(shownTitle(), L("user.disable.popup.title"));
}

// Accepting appends the last connection's identifier to the list of servers to avoid and connects
// again. A missing and an empty identifier behave alike: the list stays as it was, an extra event
// is tracked, and the connect still happens. Without a last connection the acceptance is tracked
// but nothing connects. Declining changes neither the list nor the connection.
TEST_F(ConnectionSheetsTest, SwitchServerRecordsTheServerToAvoidAndConnectsAgain) {
    struct Case {
        const char* name;
        bool lastConnection;
        std::optional<std::string> nas;
        int button;
        std::vector<std::string> events;
        std::vector<std::string> excluded;
        bool connects;
    };
    const std::vector<Case> cases = {
        {"accepted", true, "nas-7", 0,
         {"app_view_switch_server_popup", "app_accept_switch_server_popup"}, {"old", "nas-7"}, true},
        {"no nas identifier", true, std::nullopt, 0,
         {"app_view_switch_server_popup", "app_accept_switch_server_popup", "app_empty_nas_identifier"}, {"old"}, true},
        {"empty nas identifier", true, "", 0,
         {"app_view_switch_server_popup", "app_accept_switch_server_popup", "app_empty_nas_identifier"}, {"old"}, true},
        {"no last connection", false, std::nullopt, 0,
         {"app_view_switch_server_popup", "app_accept_switch_server_popup"}, {"old"}, false},
        {"declined", true, "nas-7", 1, {"app_view_switch_server_popup", "app_cancel_switch_server_popup"}, {"old"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorder_->tracked.clear();
        connects_.clear();
        auto prefs = AppPreferences::makeStandard();
        // Preferences carry over from one case to the next, so the stored connection is cleared
        // before a case decides whether to have one.
        prefs.setLastConnection(std::nullopt);
        if (c.lastConnection) {
            storeLastConnection(c.nas);
        }
        // Seeded with an entry so that appending can be told from replacing: accepting with
        // "nas-7" must give {"old", "nas-7"}.
        prefs.setExculdedIdentifiersForSwitchServer(std::vector<std::string>{"old"});
        // Named "Paris 2" rather than "Paris", which shows that the events take their properties
        // from this dictionary and not from the stored server.
        prefs.setMixpanelConnectedProperties(foundation::Dictionary{{"server_name", "Paris 2"}});

        Alert().showSwitchServer(prefs, tracker(), kelvo_, connect_);
        runUntilIdle();
        EXPECT_EQ(shownTitle(), L("switch.server.alert.title"));
        press(c.button);

        EXPECT_EQ(events(), c.events);
        for (const auto& event : c.events) {
            EXPECT_EQ(property(event, "server_name"), "Paris 2") << event;
        }
        EXPECT_EQ(prefs.exculdedIdentifiersForSwitchServer(), c.excluded);
        // An ASSERT, because front() on an empty vector below would be undefined behaviour.
        ASSERT_EQ(connects_.size(), c.connects ? 1u : 0u);
        if (c.connects) {
            // Server, route and screen are taken over from the stored connection, but the
            // interface changes from the stored Recent to SwitchServer.
            const auto& request = connects_.front().request;
            EXPECT_EQ(request.server->name, "Paris");
            EXPECT_EQ(request.selectedInterface, SelectedInterface::SwitchServer);
            EXPECT_EQ(request.connectVia, ConnectVia::City);
            EXPECT_EQ(request.selectedInterfaceScreen, SelectedInterfaceScreen::Dashboard);
            EXPECT_EQ(request.connectionInitiatedBy, ConnectionInitiatedBy::User);
            EXPECT_FALSE(request.forceIKEv2);
            EXPECT_FALSE(request.refuseIfActive);
        }
    }
}

// First declines the sheet once for each protocol and checks the name in its message, then accepts
// it and feeds two different refusals into the recorded completion to see which sheet each one
// opens.
TEST_F(ConnectionSheetsTest, DedicatedIPNeedsIKEv2AndRoutesItsRefusals) {
    struct Case {
        VPNProtocol protocol;
        // The name as the message shows it, which can differ from the enumerator: IKEv2 appears as
        // "IKEV" and IPSec as "IPSEC".
        const char* text;
    };
    for (const auto& c : {Case{VPNProtocol::UDP, "UDP"}, Case{VPNProtocol::WireGuard, "WireGuard"},
                          Case{VPNProtocol::IKEv2, "IKEV"}, Case{VPNProtocol::IPSec, "IPSEC"},
                          Case{VPNProtocol::TCP, "TCP"}}) {
        auto prefs = PreservedPreferences::makeStandard();
        prefs.setSelectedProtocol(c.protocol);
        Alert().showDedicatedProtocolNotSupported(server_, prefs, kelvo_, connect_);
        runUntilIdle();
        EXPECT_EQ(shownMessage(),
                  appkit::Strings::localizedFormat("alert.dedicated.protocol.not.supported.message %@", {c.text}));
        // Declines, which also clears the window for the next protocol; the check after the loop
        // shows that none of these answers connected.
        press(1);
    }
    EXPECT_TRUE(connects_.empty());

    Alert().showDedicatedProtocolNotSupported(server_, PreservedPreferences::makeStandard(), kelvo_, connect_);
    press(0);
    ASSERT_EQ(connects_.size(), 1u);
    const auto request = connects_.front().request;
    // Accepting both forces IKEv2 and asks for a refusal when a connection is active. That second
    // flag is what makes the two refusals below relevant to this path.
    EXPECT_TRUE(request.forceIKEv2);
    EXPECT_TRUE(request.refuseIfActive);
    EXPECT_EQ(request.selectedInterface, SelectedInterface::DedicatedIp);
    EXPECT_EQ(request.connectVia, ConnectVia::DedicatedIp);
    EXPECT_EQ(request.selectedInterfaceScreen, SelectedInterfaceScreen::Location);

    // Another connection up: the change-connection sheet, carrying List for this connect.
    recorder_->tracked.clear();
    // The completion is called again below with -1002, so one accepted connect serves for both
    // refusals. The sheet reports List here although the request itself carried DedicatedIp.
    connects_.front().completion(foundation::Error("KorvexVPNErrorDomain", -1001, "active"));
    runUntilIdle();
    EXPECT_EQ(shownTitle(), L("coc.alert.title"));
    EXPECT_EQ(property("app_view_connection_over_connection_popup", "selected_interface"), "List");
    press(1);

    // The same server: the same-location sheet, carrying DedicatedIp.
    recorder_->tracked.clear();
    connects_.front().completion(foundation::Error("KorvexVPNErrorDomain", -1002, "same"));
    runUntilIdle();
    EXPECT_EQ(shownTitle(), L("coc.same.location.alert.title"));
    EXPECT_EQ(buttonCount(), 1) << "only the default button";
    EXPECT_EQ(property("app_view_already_connected_popup", "selected_interface"), "DedicatedIp");
    EXPECT_EQ(property("app_view_already_connected_popup", "selected_location"), "Frankfurt");
}

// Codes 701 and 533 open the same account sheets from either dispatcher. The account dispatcher
// shows nothing for -1001 and -1002, which the connect path turns into sheets of its own, and the
// other codes or a missing error open nothing.
TEST_F(ConnectionSheetsTest, DispatchersShowAccountSheetsOnlyForTheirCodes) {
    struct Case {
        std::optional<std::int64_t> code;
        bool connectDispatcher;
        const char* title;  // nullptr: no sheet
    };
    const std::vector<Case> cases = {
        {701, true, "user.expire.popup.title"}, {533, true, "user.disable.popup.title"},
        {701, false, "user.expire.popup.title"}, {533, false, "user.disable.popup.title"},
        {-1001, false, nullptr}, {-1002, false, nullptr}, {998, true, nullptr}, {999, false, nullptr},
        {std::nullopt, true, nullptr}, {std::nullopt, false, nullptr},
    };
    // The support button takes its address from the main bundle, so a bundle with a known chat URL
    // is installed before any sheet is answered.
    foundation::Bundle::setMain(std::make_shared<foundation::Bundle>(
        KORVEX_RESOURCES_DIR, foundation::Dictionary{{"Live Chat URL", "https://support.korvexvpn.test/chat"}},
        std::vector<std::string>{"en"}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code.value_or(0));
        opened_.clear();
        std::optional<foundation::Error> error;
        if (c.code) {
            error = foundation::Error("KorvexVPNErrorDomain", *c.code, "refused");
        }
        if (c.connectDispatcher) {
            Alert::handleConnectError(error, kelvo_, server_, connect_);
        } else {
            Alert::handleAccountError(error);
        }
        runUntilIdle();
        EXPECT_EQ(shownTitle(), c.title ? L(c.title) : QString("<no sheet>"));
        if (!c.title) continue;
        // The first button, Contact Support, opens the live chat with the app's query items.
        ASSERT_TRUE(appkit::testing::pressAlertButton(window_.get(), 0));
        runUntilIdle();
        ASSERT_EQ(opened_.size(), 1u);
        // The query is removed before comparing because the app adds its own items to the
        // configured URL; one of them is checked separately below.
        EXPECT_EQ(opened_[0].adjusted(QUrl::RemoveQuery), QUrl("https://support.korvexvpn.test/chat"));
        EXPECT_EQ(QUrlQuery(opened_[0]).queryItemValue("platform"), "mac");
    }
}

// Whether the sheet is closed by either button or from outside, the stop callback must run exactly
// once. Only the second button tracks an event, and its interface value is the Recent of the
// stored connection.
TEST_F(ConnectionSheetsTest, KillSwitchSheetStopsTheCountdownOnEveryAnswer) {
    struct Case {
        int button;  // -1: ended from outside
        const char* event;
        std::string interface;
    };
    for (const auto& c : {Case{0, nullptr, ""}, Case{1, "app_resume_internet_iks", "Recent"},
                          Case{-1, nullptr, ""}}) {
        SCOPED_TRACE(c.button);
        recorder_->tracked.clear();
        storeLastConnection("nas-1");
        // Counts calls instead of setting a flag, so that stopping the countdown twice would fail
        // as well.
        int stopped = 0;
        auto* countdown = new QLabel("10");
        Alert().showKillSwitchUnableToConnect(countdown, [&] { ++stopped; }, AppPreferences::makeStandard(),
                                              tracker());
        runUntilIdle();
        EXPECT_EQ(shownTitle(), L("alert.iks.UTC.title"));
        auto* alert = appkit::Alert::forWindow(appkit::testing::sheetOn(window_.get()));
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->alertStyle(), appkit::Alert::Style::warning);
        EXPECT_EQ(alert->accessoryView(), countdown);
        if (c.button >= 0) {
            press(c.button);
        } else {
            // Ends the sheet without a button press, the path on which a callback tied only to the
            // buttons would be missed.
            window_->endSheet(window_->attachedSheet());
            runUntilIdle();
        }
        EXPECT_EQ(stopped, 1);
        if (c.event) {
            EXPECT_EQ(events(), std::vector<std::string>{c.event});
            EXPECT_EQ(property(c.event, "selected_interface"), c.interface);
        } else {
            EXPECT_TRUE(events().empty());
        }
    }
}

// Also covers a null countdown and an empty stop callback, both of which the sheet has to accept.
TEST_F(ConnectionSheetsTest, KillSwitchReconnectStoresAConnectionIdAndReconnects) {
    AppPreferences::makeStandard().setOnGoingConnectionId(std::string("old"));
    Alert().showKillSwitchUnableToConnect(nullptr, {}, AppPreferences::makeStandard(), tracker());
    press(0);
    settle();
    const auto id = AppPreferences::makeStandard().onGoingConnectionId();
    ASSERT_TRUE(id);
    EXPECT_NE(*id, "old");
    // The id must parse as a number, or std::stod throws. The bound of 7.0e8 seconds is a little
    // over 22 years, so a small counter would fail here while a current time counted from 2001
    // passes.
    EXPECT_GT(std::stod(*id), 7.0e8) << "seconds since 2001";
}

// The second button leaves the attempt running: the status stays 2 and nothing is tracked. The
// sheet is then shown again and its first button takes the status away from 2 and tracks a single
// event.
TEST_F(ConnectionSheetsTest, CancelWhileKillSwitchOnCancelsTheAttempt) {
    state(kelvosdk::KelvoVPNState::Connecting);
    Alert().confirmCancelConnection(tracker(), kelvo_);
    runUntilIdle();
    EXPECT_EQ(shownTitle(), L("alert.vpn.cancel.title"));
    press(1);
    settle();
    EXPECT_EQ(manager_->getCurrentVPNStatus(), 2);
    EXPECT_TRUE(events().empty());

    Alert().confirmCancelConnection(tracker(), kelvo_);
    press(0);
    settle();
    EXPECT_NE(manager_->getCurrentVPNStatus(), 2);
    EXPECT_EQ(events(), std::vector<std::string>{"app_resume_internet_iks"});
    EXPECT_EQ(property("app_resume_internet_iks", "selected_interface"), "Connection Cancel Button");
}

// The first button answers true and the second false. A sheet ended from outside gives no answer
// at all, so a caller cannot count on the callback always running.
TEST_F(ConnectionSheetsTest, ProtocolChangeReconnectAnswersTheCaller) {
    struct Case {
        bool automatic;
        int button;  // -1: ended from outside
        // Empty when the callback must not be called.
        std::optional<bool> answer;
        const char* protocolName;
    };
    for (const auto& c : {Case{true, 0, true, "Automatic"}, Case{false, 1, false, "WireGuard"},
                          Case{false, -1, std::nullopt, "WireGuard"}}) {
        recorder_->tracked.clear();
        auto prefs = PreservedPreferences::makeStandard();
        prefs.setAutomaticProtocol(c.automatic);
        // WireGuard is stored in every case, so the expected "Automatic" shows that the automatic
        // setting takes precedence over the selected protocol.
        prefs.setSelectedProtocol(VPNProtocol::WireGuard);
        std::optional<bool> answer;
        Alert().confirmProtocolChangeReconnect(window_.get(), "protocol.changed.reconnect.message", tracker(),
                                               server_, ConnectVia::Country, SelectedInterfaceScreen::ConnectionProtocol,
                                               SelectedInterface::Recent, prefs, [&](bool yes) { answer = yes; });
        runUntilIdle();
        EXPECT_EQ(shownTitle(), L("alert.protocol.change.reconnect.title"));
        EXPECT_EQ(shownMessage(), "protocol.changed.reconnect.message") << "a key without text shows itself";
        EXPECT_EQ(property("app_view_protocol_switch_reconnect_popup", "current_protocol_name"), c.protocolName);
        EXPECT_EQ(property("app_view_protocol_switch_reconnect_popup", "selected_location"), "Frankfurt");
        if (c.button >= 0) {
            press(c.button);
        } else {
            window_->endSheet(window_->attachedSheet());
            runUntilIdle();
        }
        EXPECT_EQ(answer, c.answer);
    }
}

// Without a window the answer is an immediate no, unlike a sheet ended from outside, which stays
// silent. No view event is tracked either, as nothing was shown.
TEST_F(ConnectionSheetsTest, ProtocolChangeReconnectWithoutAWindowAnswersNo) {
    std::optional<bool> answer;
    Alert().confirmProtocolChangeReconnect(nullptr, "m", tracker(), server_, ConnectVia::Country,
                                           SelectedInterfaceScreen::ConnectionProtocol, SelectedInterface::Recent,
                                           PreservedPreferences::makeStandard(), [&](bool yes) { answer = yes; });
    runUntilIdle();
    EXPECT_EQ(answer, false);
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(window_->attachedSheet(), nullptr);
}

TEST_F(ConnectionSheetsTest, DedicatedIPInfoAndSameLocationOnlyInform) {
    Alert().showDedicatedIPInfo();
    runUntilIdle();
    EXPECT_EQ(shownTitle(), L("connection.details.dedicated.ip.title"));
    EXPECT_EQ(buttonCount(), 1);
    press(0);
    // The location is passed as plain text here, so the event must report "Oslo" and not a name
    // from a stored connection.
    Alert().showSameLocation(ConnectVia::Country, SelectedInterface::Recent, SelectedInterfaceScreen::Dashboard,
                             "Oslo");
    runUntilIdle();
    EXPECT_EQ(shownMessage(), L("coc.same.location.alert.message"));
    EXPECT_EQ(events(), std::vector<std::string>{"app_view_already_connected_popup"});
    EXPECT_EQ(property("app_view_already_connected_popup", "selected_location"), "Oslo");
}

// A city the engine never cached: the engine itself answers, so the request reached it.
TEST_F(ConnectionSheetsTest, EngineConnectReachesTheEngine) {
    std::optional<foundation::Error> refusal;
    // Kept apart from refusal because an empty error is also a valid answer; the two ASSERTs then
    // tell "never answered" from "answered without an error".
    bool answered = false;
    Alert::engineConnect()(kelvo_,
                           Alert::ConnectRequest{server_, ConnectVia::City, SelectedInterfaceScreen::Location,
                                                 ConnectionInitiatedBy::User, SelectedInterface::List, false, false},
                           [&](std::optional<foundation::Error> error) {
                               answered = true;
                               refusal = std::move(error);
                           });
    settle();
    ASSERT_TRUE(answered);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->domain, Kelvo::ErrorDomain);
    EXPECT_EQ(refusal->code, Kelvo::CityNotCachedCode);
}
