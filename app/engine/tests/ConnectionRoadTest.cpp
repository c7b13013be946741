#include <gmock/gmock.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "EmbeddedPropertyLists.h"
#include "Helper.h"
#include "ListenerFixture.h"
#include "kelvosdk/FirewallManager.h"
#include "xpc/Listener.h"

namespace korvex {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// pfctl as the helper runs it: each call leaves its first argument in a file.
constexpr const char* FakePfctl = R"(#!/bin/sh
printf '%s\n' "$1" >> "$(dirname "$0")/calls"
exit 0
)";

// One ordered log of what the road produced: the engine's notifications and
// analytics events as they happen, the firewall commands the helper ran, and
// the test's notes of SDK states and stored keys.
class RoadLog final : public EventTracking {
public:
    // Locked because SDK threads can log completions while the test thread adds notes.
    void add(std::string line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }
    // Hands over the lines and leaves the log empty, so each expectation sees just what happened
    // since the previous take. The stored event properties are not cleared.
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(lines_, {});
    }
    // Covers the whole test, oldest first, so at(0) is the first such event since the log was
    // made. For an event never tracked the result is empty and at(0) throws.
    std::vector<foundation::Dictionary> properties(std::string_view event) {
        std::lock_guard lock(mutex_);
        return properties_[std::string(event)];
    }

    void setUseIPAddressForGeoLocation(bool) override {}
    void timeEvent(std::string_view event) override { add("timer " + std::string(event)); }
    void track(std::string_view event, std::optional<foundation::Dictionary> properties,
               std::optional<bool>) override {
        // add() takes and releases the mutex itself. It must run before the lock below, as
        // std::mutex cannot be locked twice by one thread.
        add("event " + std::string(event));
        std::lock_guard lock(mutex_);
        properties_[std::string(event)].push_back(properties.value_or(foundation::Dictionary{}));
    }
    void identify(std::string_view, bool, std::function<void()>) override {}
    void registerSuperProperties(const foundation::Dictionary&) override {}
    void clearSuperProperties() override {}
    void reset(std::function<void()>) override {}

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
    std::map<std::string, std::vector<foundation::Dictionary>> properties_;
};

// Turns a notification into one log line, or an empty string for names the road does not follow.
// The casts expect the exact payload type and throw std::bad_any_cast on another. A failed state
// with error code 997 becomes "state UnableToConnect error 997".
std::string describe(const foundation::Notification& n) {
    if (n.name == KelvoNotificationName::KelvoVPNStateNotification) {
        auto info = std::any_cast<Kelvo::ConnectionInfo>(n.object);
        std::string line = "state " + std::string(caseName(info.state));
        if (info.cancelled) line += " cancelled";
        if (info.error) line += " error " + std::to_string(info.error->code);
        return line;
    }
    if (n.name == KelvoNotificationName::KelvoVPNConnectionRequestedNotification)
        return "requested " + std::any_cast<ServerPointer>(n.object)->name;
    if (n.name == KelvoNotificationName::KelvoManagerTransmittedPackets) {
        auto t = std::any_cast<Kelvo::DataTransmission>(n.object);
        return "traffic " + std::to_string(t.bitsIn) + "/" + std::to_string(t.bitsOut);
    }
    if (n.name == StateListener::UpdateUI) return "updateUI " + test::text(n.userInfo, "ip");
    // The payload is optional here, and its absence is a case of its own: the line then ends
    // without " true" or " false".
    if (n.name == KelvoNotificationName::ExtensionStatusChanged)
        return "extension status changed" + std::string(!n.object.has_value()           ? ""
                                                        : std::any_cast<bool>(n.object) ? " true"
                                                                                        : " false");
    if (n.name == KelvoNotificationName::KelvoSDKInitialized) return "sdk initialized";
    return {};
}

// Adds to the listener fixture a Helper that runs the fake pfctl, and a RoadLog in place of the
// recording analytics client.
class ConnectionRoadTest : public test::ListenerFixture {
protected:
    void SetUp() override {
        // The base goes first, because the lines below use its folder, notification centre and
        // user.
        ListenerFixture::SetUp();
        std::filesystem::create_directories(dir_ / "bin");
        std::filesystem::create_directories(dir_ / "anchors");
        std::ofstream(dir_ / "bin" / "pfctl") << FakePfctl;
        // The helper runs the script as a program, so it needs the execute bit.
        std::filesystem::permissions(dir_ / "bin" / "pfctl", std::filesystem::perms(0755));

        HelperSettings settings;
        settings.pfctl = dir_ / "bin" / "pfctl";
        // /bin/false exits with a failure status, so a launchctl call changes nothing on the
        // machine.
        settings.launchctl = "/bin/false";
        settings.grep = "/usr/bin/grep";
        settings.ruleDirectory = dir_ / "anchors";
        auto listener = xpc::Listener::forMachService("KorvexHelperTool");
        ASSERT_TRUE(listener.has_value());
        // The last argument accepts each connection, which lets the test process talk to the
        // helper.
        helper_ = std::make_shared<Helper>(std::move(*listener), settings, embeddedInfoDictionary(),
                                           [](const xpc::Connection&) { return true; });
        helper_->resume();
        kelvosdk::FirewallManager::Options options;
        // The helper lives in this same process, so the peer the firewall manager meets has the
        // test user's own uid.
        options.requiredPeerUid = ::getuid();
        kelvosdk::FirewallManager::shared().setOptions(options);

        log_ = std::make_shared<RoadLog>();
        KorvexVPNService::installAnalytics(log_);
        // The empty name subscribes to all notifications, and describe() picks out the ones to
        // log. The callback uses this, so the token has to be released before the fixture goes.
        roadToken_ = center_->addObserver("", [this](const foundation::Notification& n) {
            if (auto line = describe(n); !line.empty()) log_->add(line);
        });
        Kelvo::initializeSDK(*user_);  // again, so the listener tracks through the road's log
        settle();
        // Throws away what the setup itself logged, so the first expectation starts from an empty
        // log.
        log_->take();
    }

    // The order matters: the observer goes first so that late notifications are not logged, the
    // SDK's threads finish before the helper is released, and the base comes last because it
    // deletes the folder holding the fake pfctl.
    void TearDown() override {
        roadToken_.reset();
        kelvosdk::KelvoControl::drain();
        kelvosdk::FirewallManager::shared().setOptions({});
        helper_.reset();
        ListenerFixture::TearDown();
    }

    // Waits until the helper ran as many firewall commands as the road asked
    // for, then logs the new ones.
    void firewall(std::size_t expectedTotal) {
        // Reads the file afresh on each call. Before the first command there is no file, which
        // counts as zero lines.
        auto calls = [&] {
            std::ifstream in(dir_ / "bin" / "calls");
            std::vector<std::string> lines;
            for (std::string line; std::getline(in, line);) lines.push_back(line);
            return lines;
        };
        // The helper runs pfctl on threads of its own, which post nothing to the main queue.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Polls every 5 ms for up to 20 s. A timeout fails the check below but still logs the
        // commands that did arrive.
        while (calls().size() < expectedTotal && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_GE(calls().size(), expectedTotal);
        ASSERT_TRUE(kelvosdk::KelvoControl::drain());
        auto lines = calls();
        // Starts at the first command not yet logged: with logged_ at 1 and two lines in the file,
        // only the second is added. The script keeps just the first argument, so "-Fa" and "-d"
        // are enough to tell on from off.
        for (std::size_t i = logged_; i < lines.size(); ++i)
            log_->add(lines[i] == "-d"    ? "firewall off"
                      : lines[i] == "-Fa" ? "firewall on"
                                          : "pfctl " + lines[i]);
        logged_ = lines.size();
    }

    void note(const std::string& line) { log_->add(line); }

    struct Completion {
        std::shared_ptr<std::vector<std::string>> seen =
            std::make_shared<std::vector<std::string>>();
        std::shared_ptr<RoadLog> log;
        Kelvo::ConnectCompletion operator()() {
            // The callback holds its own reference to the log, so it still works after the
            // temporary Completion is gone.
            return [log = log](std::optional<foundation::Error> error) {
                log->add(error ? "completion " + error->domain + " " + std::to_string(error->code)
                               : std::string("completion ok"));
            };
        }
    };

    void connect(ServerPointer server, bool refuseIfActive = true) {
        auto kelvo = makeKelvo();
        // The screens ask from the main thread; the SDK answers from its own.
        kelvo->connectToServer(
            server, server->type == ServerType::City ? ConnectVia::City : ConnectVia::Country,
            SelectedInterfaceScreen::Location, ConnectionInitiatedBy::User, SelectedInterface::List,
            false, refuseIfActive, Completion{{}, log_}());
    }

    // Gives the last connection as one line, such as "stored France by User", or "stored none by
    // none" when there is no record.
    std::string stored() {
        auto last = app_->lastConnection();
        std::string server = last && last->server ? last->server->name : "none";
        std::string by = last ? std::string(rawValue(last->connectionInitiatedBy)) : "none";
        return "stored " + server + " by " + by;
    }

    std::shared_ptr<Helper> helper_;
    std::shared_ptr<RoadLog> log_;
    foundation::ObserverToken roadToken_;
    // How many lines of the calls file are already in the log.
    std::size_t logged_ = 0;
};

TEST_F(ConnectionRoadTest, OneConnectionFromRequestToDisconnect) {
    // Both preferences shape the drops further down: the kill switch keeps the firewall on, and
    // auto-reconnect makes the SDK dial again.
    prefs_->setEnableIKS(true);
    prefs_->setAutoReconnectOnConnectionDrop(true);
    auto france = test::record("FR", "France");
    auto germany = test::record("DE", "Germany");

    // A country connect.
    connect(france);
    // Read before settle(), so it is the id given to this attempt. Later stages compare against it
    // to see whether an attempt left a new id behind.
    auto firstId = app_->onGoingConnectionId();
    settle();
    note("sdk status " + std::to_string(manager_->getCurrentVPNStatus()));
    // "completion ok" comes before "state Connecting": the completion says that the request was
    // accepted, not that the tunnel is up. That shows only in "state Connected".
    EXPECT_THAT(log_->take(), ElementsAre("requested France", "timer app_ttc", "event app_connect",
                                          "completion ok", "state Connecting", "event app_ttc",
                                          "event app_connected", "state Connected",
                                          "updateUI 127.0.0.1", "sdk status 3"));
    auto connectEvent = log_->properties("app_connect").at(0);
    EXPECT_EQ(test::text(connectEvent, "selected_protocol_name"), "IKEV");
    EXPECT_EQ(test::text(connectEvent, "connect_via"), "Country");
    EXPECT_EQ(test::text(connectEvent, "selected_interface"), "List");
    EXPECT_EQ(test::text(connectEvent, "selected_location"), "France");
    EXPECT_EQ(test::text(connectEvent, "nas_identifier"), "None");
    EXPECT_EQ(connectEvent.at("iks_enabled").toBool(), true);
    EXPECT_EQ(connectEvent.at("auto_reconnect").toBool(), true);

    // The kill switch comes one second after the location, not before.
    loop_->advance(std::chrono::milliseconds(999));
    settle();
    EXPECT_THAT(log_->take(), IsEmpty());
    // The 1000th millisecond, at which the delayed kill switch becomes due.
    loop_->advance(std::chrono::milliseconds(1));
    firewall(1);
    EXPECT_THAT(log_->take(), ElementsAre("firewall on"));

    // Refusals in their order, each storing nothing.
    auto refuse = [&](ServerPointer server, bool refuseIfActive, std::function<void()> arrange) {
        // Sets the condition first, then connects. Nothing settles between the connect and the
        // notes, yet the completion is expected ahead of them, so a refusal has to be reported
        // before connectToServer returns.
        arrange();
        connect(server, refuseIfActive);
        note(stored());
        note(app_->onGoingConnectionId() == firstId ? "same id" : "new id");
    };
    // France is up and refuseIfActive is true, so another server gets -1001 and the same server,
    // next, gets -1002.
    refuse(germany, true, [] {});
    refuse(france, true, [] {});
    // From here on refuseIfActive is false. Otherwise the active connection would be the reason
    // for refusal, and the checks for network, account and password would not be reached.
    refuse(france, false, [&] { setReachable(false); });
    // Each step repairs the previous condition before breaking the next, so one cause at a time is
    // left to explain the code.
    refuse(france, false, [&] {
        setReachable(true);
        user_->setVpnUsername(std::nullopt);
    });
    refuse(france, false, [&] {
        user_->setVpnUsername("vpnuser");
        user_->setStatus(User::Status::Expired);
    });
    refuse(france, false, [&] { user_->setStatus(User::Status::Disabled); });
    refuse(france, false, [&] {
        user_->setStatus(User::Status::Active);
        prefs_->setPasswordChanged(true);
    });
    // With the last obstacle removed, the connects below get through to the SDK again.
    prefs_->setPasswordChanged(false);
    settle();
    // Seven refusals with four lines each: the request, the error, the stored record and the id.
    // None has a "timer app_ttc" line, so a refused attempt does not start the timer.
    EXPECT_THAT(log_->take(),
                ElementsAre("requested Germany", "completion Connection -1001",
                            "stored France by User", "same id", "requested France",
                            "completion Connection -1002", "stored France by User", "same id",
                            "requested France", "completion Network -1000", "stored France by User",
                            "same id", "requested France", "completion No Subscription 998",
                            "stored France by User", "same id", "requested France",
                            "completion UserStatus 701", "stored France by User", "same id",
                            "requested France", "completion UserStatus 533",
                            "stored France by User", "same id", "requested France",
                            "completion UserStatus 999", "stored France by User", "same id"));

    // 5043, the answer to a connect for the connection already up, takes the attempt's id
    // back; another code restores the previous record.
    connect(france, false);
    settle();
    note(stored());
    note(app_->onGoingConnectionId() == firstId ? "same id" : "new id");
    // Has to be set before the connect that it is meant to refuse.
    control_->refuseNextConnect(
        foundation::Error("KelvoSDK", 5001, std::string_view("No VPN credential")));
    connect(germany, false);
    settle();
    note(stored());
    note(app_->onGoingConnectionId() == firstId ? "same id" : "new id");
    // The first attempt ends in "completion ok" with the old id. The second reports 5001 and goes
    // back to the France record, but the id of the failed attempt stays, hence "new id". Neither
    // logs app_connect.
    EXPECT_THAT(log_->take(), ElementsAre("requested France", "timer app_ttc", "completion ok",
                                          "stored France by User", "same id", "requested Germany",
                                          "timer app_ttc", "completion KelvoSDK 5001",
                                          "stored France by User", "new id"));
    // Puts a known record initiated by the user in place, so that the change to AutoReconnect
    // after the drop can be seen.
    app_->setLastConnection(LastConnection{
        SelectedInterface::List, ConnectVia::Country, SelectedInterfaceScreen::Location,
        ConnectionInitiatedBy::User, france, std::string(), false, false});

    // Traffic, each direction on its own.
    control_->transmit(1000, 0);
    control_->transmit(1600, 0);
    control_->transmit(1700, 250);
    control_->transmit(1800, 400);
    settle();
    // Each direction counts from its first total above zero. Incoming starts at 1000, so 1600
    // reads as 600. Outgoing starts at 250, so that sample still reads 0 and 400 reads as 150.
    EXPECT_THAT(log_->take(),
                ElementsAre("traffic 0/0", "traffic 600/0", "traffic 700/0", "traffic 800/150"));

    // A drop with auto-reconnect: the firewall stays, the SDK dials again, and
    // the new connection's kill switch follows one second after its location.
    control_->dropConnection();
    settle();
    note(stored());
    loop_->advance(std::chrono::seconds(1));
    // The argument is the total since the start of the test, so this waits for one command more
    // than the first stage did.
    firewall(2);
    // A reconnect has no "requested" line, no "timer app_ttc" and no "event app_connect", though
    // app_ttc and app_connected are still tracked. No "firewall off" may appear between the two
    // connections.
    EXPECT_THAT(
        log_->take(),
        ElementsAre("state Disconnected", "event app_block_internet_iks", "state Connecting",
                    "event app_ttc", "event app_connected", "state Connected", "updateUI 127.0.0.1",
                    "stored France by AutoReconnect", "firewall on"));
    EXPECT_EQ(test::text(log_->properties("app_block_internet_iks").at(0), "reason"), "VPN issue");

    // A WireGuard drop with the kill switch on: no reconnect, a refusal after 0.5 s.
    prefs_->setSelectedProtocol(VPNProtocol::WireGuard);
    control_->dropConnection();
    settle();
    loop_->advance(std::chrono::milliseconds(499));
    settle();
    // Noted 1 ms before the refusal is due. The status is 1, where it was 3 while connected, which
    // shows that no new dial has begun.
    note("sdk status " + std::to_string(manager_->getCurrentVPNStatus()));
    loop_->advance(std::chrono::milliseconds(1));
    settle();
    // No firewall line is expected, and the next stage counts on the total still being 2.
    EXPECT_THAT(log_->take(), ElementsAre("state Disconnected", "event app_block_internet_iks",
                                          "sdk status 1", "state UnableToConnect error 997"));

    // Connect again and disconnect: the firewall goes off.
    prefs_->setSelectedProtocol(VPNProtocol::IKEv2);
    // refuseIfActive keeps its default of true here. The connect passes because the drop above
    // left no connection up.
    connect(france);
    settle();
    loop_->advance(std::chrono::seconds(1));
    firewall(3);
    // This is the first disconnect asked for by the test. The count of 1 below shows that the two
    // drops were not taken as manual ones.
    manager_->disconnectVPN();
    settle();
    firewall(4);
    note("manual disconnections " + std::to_string(app_->manualDisconnectionCount()));
    EXPECT_THAT(log_->take(), ElementsAre("requested France", "timer app_ttc", "event app_connect",
                                          "completion ok", "state Connecting", "event app_ttc",
                                          "event app_connected", "state Connected",
                                          "updateUI 127.0.0.1", "firewall on", "state Disconnected",
                                          "event app_recommended_location_response", "firewall off",
                                          "manual disconnections 1"));

    // A -1002 dial error sets the SDK up again before reporting.
    std::weak_ptr<StateListener> oldListener = StateListener::current();
    // Unlike refuseNextConnect, this lets the request through: the completion is still ok, and the
    // error arrives later as a state.
    control_->failNextDial(
        foundation::Error("KelvoSDK", -1002, std::string_view("Configuration gone")));
    connect(germany);
    settle();
    // The weak pointer does not keep the listener alive, so expired() proves that the old one was
    // released. The second half checks that the SDK now reports to the new one.
    note(oldListener.expired() && manager_->delegate() == StateListener::current()
             ? "new listener"
             : "old listener");
    EXPECT_THAT(
        log_->take(),
        ElementsAre("requested Germany", "timer app_ttc", "event app_connect", "completion ok",
                    "state Connecting", "state UnableToConnect error -1002", "event app_utc",
                    "sdk initialized", "event app_recommended_location_response", "new listener"));

    // The three system-extension results.
    using Result = kelvosdk::ExtensionManager::ExtensionManagerResult;
    auto& extensions = kelvosdk::ExtensionManager::shared();
    // The identifiers used here are the ones EngineFixture puts in the bundle for the packet
    // tunnel and the WireGuard tunnel.
    extensions.scriptOutcome("com.korvexvpn.test.tunnel",
                             kelvosdk::ExtensionManager::NeedsUserApproval{});
    extensions.activate("com.korvexvpn.test.tunnel");
    settle();
    note("openvpn " + std::to_string(app_->openVPNSystemExtensionStatus()));
    extensions.scriptOutcome(
        "com.korvexvpn.test.tunnel",
        foundation::Error("OSSystemExtensionErrorDomain", 8, std::string_view("failed")));
    extensions.activate("com.korvexvpn.test.tunnel");
    settle();
    // The failure changes the status from 3 to 4 and also stores the error's own code, 8.
    note("openvpn " + std::to_string(app_->openVPNSystemExtensionStatus()) + " code " +
         std::to_string(app_->openVPNSystemExtensionErrorCode()));
    extensions.scriptOutcome("com.korvexvpn.test.wg", Result::completed);
    extensions.activate("com.korvexvpn.test.wg");
    settle();
    note("wireguard " + std::to_string(app_->wgSystemExtensionStatus()));
    // Approval and failure each post one notification carrying false. Success posts two, one
    // carrying true and one without a payload.
    EXPECT_THAT(log_->take(), ElementsAre("extension status changed false", "openvpn 3",
                                          "extension status changed false", "openvpn 4 code 8",
                                          "extension status changed true",
                                          "extension status changed", "wireguard 1"));
}

}  // namespace
}  // namespace korvex
