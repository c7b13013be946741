/*
 * Builds and answers the alert sheets about connecting: replacing a live connection, switching
 * server, an unsupported dedicated protocol, a blocked kill switch, cancelling, and reconnecting
 * after a protocol change. A method fills in the texts, reports an event where one applies, and
 * presents the sheet with a completion that acts on the button pressed. Connects go through the
 * injected Connect function, and its error comes back to the handlers at the end, which may open a
 * further sheet. The stored last connection is shared state: it supplies the reported location and
 * the server that a switch leaves.
 */
#include "kit/Alert.h"

#include "api/AppManager.h"
#include "appkit/Strings.h"
#include "engine/KorvexVPNService.h"
#include "foundation/DispatchQueue.h"
#include "foundation/PlistTree.h"
#include "kelvosdk/FirewallManager.h"

#include <fmt/format.h>

#include <chrono>

namespace korvex {

namespace {

using Style = appkit::Alert::Style;

// The two values of getCurrentVPNStatus that count here as an old connection still up. Any other
// value is treated as down.
constexpr std::int64_t statusConnecting = 2;
constexpr std::int64_t statusConnected = 3;

using appkit::localized;

// A missing dictionary gives empty properties, so the event is still sent, just without details.
EventProperties fromDictionary(const std::optional<foundation::Dictionary>& dictionary) {
    EventProperties out;
    if (dictionary) {
        for (const auto& [key, value] : *dictionary) {
            out.emplace(key, value);
        }
    }
    return out;
}

// Read from the stored last connection, not from the engine. The result is empty when nothing is
// stored or the stored entry has no server.
std::string currentlyConnectedLocation() {
    const auto last = AppPreferences::makeStandard().lastConnection();
    return last && last->server ? last->server->name : std::string();
}

// The five properties with which the connection sheets report a connect.
EventProperties connectionProperties(ConnectVia connectVia, SelectedInterface selectedInterface,
                                     SelectedInterfaceScreen screen, const std::string& selectedLocation) {
    // The current location is looked up anew on each call, so an event built when the sheet opens
    // and one built when it is answered can differ if the stored connection changed in between.
    return EventProperties{
        {"connect_via", std::string(rawValue(connectVia))},
        {"selected_interface", std::string(rawValue(selectedInterface))},
        {"selected_interface_screen", std::string(rawValue(screen))},
        {"selected_location", selectedLocation},
        {"currently_connected_location", currentlyConnectedLocation()},
    };
}

// The identifier is the wall-clock time in seconds counted from the foundation reference date
// instead of the Unix epoch. The plain format writes the shortest decimal that reads back as the
// same double, so 12.5 becomes "12.5", and fractions of a second help to tell attempts apart.
std::string connectionId() {
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return fmt::format("{}", now - foundation::referenceDateOffset);
}

// Connects once the old connection has gone down, checking on the main queue, or when the
// wait runs out; the engine then deals with whatever is still up.
void connectWhenDown(std::shared_ptr<kelvosdk::KelvoManager> manager, std::chrono::duration<double> remaining,
                     std::function<void()> connect) {
    // Without a manager there is nothing to wait for: 0 is neither of the two waiting states, so
    // the connect runs at once.
    const auto status = manager ? manager->getCurrentVPNStatus() : 0;
    // With a 10 second limit and a 0.25 second poll, the first check is immediate and up to 40
    // more follow. After the 40th the remainder is exactly 0 and the connect runs whatever the
    // status.
    if ((status != statusConnecting && status != statusConnected) || remaining <= std::chrono::duration<double>{}) {
        connect();
        return;
    }
    // The remaining time drops by one poll per round and is not measured against a clock, so a
    // busy main queue can stretch the wait past the limit. The closure moves its captures into the
    // next round, so it must run only once.
    foundation::DispatchQueue::main().asyncAfter(
        Alert::changeConnectionPoll, [manager, remaining, connect = std::move(connect)]() mutable {
            connectWhenDown(std::move(manager), remaining - Alert::changeConnectionPoll, std::move(connect));
        });
}

}  // namespace

// Passes the request's fields to the facade one by one in the order of its parameters, so a field
// added to ConnectRequest has no effect until it is passed here too.
Alert::Connect Alert::engineConnect() {
    return [](std::shared_ptr<Kelvo> kelvo, const ConnectRequest& request, ConnectCompletion completion) {
        // A null facade ends the request here without running the completion.
        if (!kelvo) {
            return;
        }
        kelvo->connectToServer(request.server, request.connectVia, request.selectedInterfaceScreen,
                               request.connectionInitiatedBy, request.selectedInterface, request.forceIKEv2,
                               request.refuseIfActive, std::move(completion));
    };
}

// The returned text is shown in the dedicated protocol sheet and sent as an event property, so
// changing one changes both the wording and the reported data.
std::string Alert::protocolText(VPNProtocol protocol) {
    switch (protocol) {
    case VPNProtocol::IPSec: return "IPSEC";
    case VPNProtocol::IKEv2: return "IKEV";
    case VPNProtocol::TCP: return "TCP";
    case VPNProtocol::UDP: return "UDP";
    case VPNProtocol::WireGuard: return "WireGuard";
    }
    // Reached only by a value outside the listed protocols, which gives an empty text.
    return {};
}

void Alert::showChangeConnection(std::shared_ptr<Kelvo> kelvo, ServerPointer server, ConnectVia connectVia,
                                 SelectedInterfaceScreen screen, ConnectionInitiatedBy initiatedBy,
                                 SelectedInterface selectedInterface, bool forceIKEv2, Connect connect) {
    texts(localized("coc.alert.title"), localized("coc.alert.message"), Style::informational,
          {localized("coc.alert.button.one"), localized("coc.alert.button.two")});
    const std::string name = server ? server->name : std::string();
    KorvexVPNService::makeEventTracker().track(AnalyticsEvent::ViewConnectionOverConnectionPopup,
                                               connectionProperties(connectVia, selectedInterface, screen, name));
    // The final false is refuseIfActive. This sheet is itself the question about replacing the
    // connection, so the connect after a yes must not be refused for the same reason.
    ConnectRequest request{server, connectVia, screen, initiatedBy, selectedInterface, forceIKEv2, false};
    // Everything is captured by value, because the answer arrives after this method has returned.
    present(firstAppWindow(), [kelvo, request, name, connect](int response) {
        if (response != appkit::alertFirstButtonReturn) {
            return;
        }
        // Reported before the teardown below, while the stored last connection still describes the
        // connection being replaced.
        KorvexVPNService::makeEventTracker().track(
            AnalyticsEvent::AcceptConnectionOverConnectionPopup,
            connectionProperties(request.connectVia, request.selectedInterface, request.selectedInterfaceScreen,
                                 name));
        // The teardown uses the default facade's manager, while the new connect runs on the facade
        // passed in.
        auto manager = Kelvo::makeDefault()->kelvoManager;
        const auto status = manager->getCurrentVPNStatus();
        // An attempt in progress is cancelled and an established connection is disconnected. Only
        // the latter clears the app's record of having been connected, and it does so before the
        // disconnect starts. In any other state there is nothing to take down, and the connect
        // below runs immediately.
        if (status == statusConnecting) {
            manager->cancelVPN();
        } else if (status == statusConnected) {
            AppManager::shared().lastVPNStateConnected = false;
            manager->disconnectVPN();
        }
        connectWhenDown(manager, changeConnectionTimeout, [kelvo, request, connect] {
            if (connect) {
                // Only account refusals are shown from here. Using handleAccountError instead of
                // handleConnectError keeps this connect from opening the change-connection sheet
                // again.
                connect(kelvo, request, [](std::optional<foundation::Error> error) { handleAccountError(error); });
            }
        });
    });
}

// Purely informative: no button titles and no completion are passed, since there is nothing to
// decide.
void Alert::showSameLocation(ConnectVia connectVia, SelectedInterface selectedInterface,
                             SelectedInterfaceScreen screen, const std::string& locationName) {
    texts(localized("coc.same.location.alert.title"), localized("coc.same.location.alert.message"),
          Style::informational, {});
    KorvexVPNService::makeEventTracker().track(
        AnalyticsEvent::ViewAlreadyConnectedPopup,
        connectionProperties(connectVia, selectedInterface, screen, locationName));
    present(firstAppWindow());
}

void Alert::showSwitchServer(const AppPreferences& appPreferences, const EventTracker& eventTracker,
                             std::shared_ptr<Kelvo> kelvo, Connect connect) {
    eventTracker.track(AnalyticsEvent::ViewSwitchServerPopup,
                       fromDictionary(appPreferences.mixpanelConnectedProperties()));
    texts(localized("switch.server.alert.title"), localized("switch.server.alert.message"), Style::informational,
          {localized("switch.server.alert.button.one"), localized("switch.server.alert.button.two")});
    // The preferences and the tracker are copied into the closure. It is mutable because accepting
    // writes the exclusion list through the copied preferences.
    present(firstAppWindow(), [prefs = appPreferences, eventTracker, kelvo, connect](int response) mutable {
        // Rereads the stored properties at the time of the answer, so they may differ from those
        // sent when the sheet opened.
        const auto stored = [&] { return fromDictionary(prefs.mixpanelConnectedProperties()); };
        if (response != appkit::alertFirstButtonReturn) {
            eventTracker.track(AnalyticsEvent::CancelSwitchServerPopup, stored());
            return;
        }
        eventTracker.track(AnalyticsEvent::AcceptSwitchServerPopup, stored());
        const auto last = prefs.lastConnection();
        // Without a last connection there is no server to leave and no values to reuse, so only
        // the acceptance is reported.
        if (!last) {
            return;
        }
        // An empty identifier would exclude nothing the engine can match, so none is stored.
        if (last->nasIdentifier && !last->nasIdentifier->empty()) {
            // The server being left is appended to the stored list before the connect starts, so
            // the engine can already take it into account. With A stored and B in use, the list
            // becomes A, B. Entries are not checked for duplicates.
            auto excluded = prefs.exculdedIdentifiersForSwitchServer();
            excluded.push_back(*last->nasIdentifier);
            prefs.setExculdedIdentifiersForSwitchServer(excluded);
        } else {
            eventTracker.track(AnalyticsEvent::EmptyNasIdentifier, stored());
        }
        if (connect) {
            // Reuses the last connection's server, route and screen but reports the switch-server
            // control as the interface. IKEv2 is not forced, and refuseIfActive is false because a
            // switch is meant to replace the running connection.
            connect(kelvo,
                    ConnectRequest{last->server, last->connectVia, last->selectedInterfaceScreen,
                                   ConnectionInitiatedBy::User, SelectedInterface::SwitchServer, false, false},
                    [](std::optional<foundation::Error> error) { handleAccountError(error); });
        }
    });
}

// Offers to connect to the dedicated server with IKEv2 in place of the selected protocol, which is
// named in the message. The stored protocol choice is left unchanged.
void Alert::showDedicatedProtocolNotSupported(ServerPointer server, const PreservedPreferences& preservedPreferences,
                                              std::shared_ptr<Kelvo> kelvo, Connect connect) {
    texts(localized("alert.dedicated.protocol.not.supported.title"),
          appkit::Strings::localizedFormat(
              "alert.dedicated.protocol.not.supported.message %@",
              {QString::fromStdString(protocolText(preservedPreferences.selectedProtocol()))}),
          Style::informational,
          {localized("alert.dedicated.protocol.button.one"), localized("alert.dedicated.protocol.button.two")});
    present(firstAppWindow(), [server, kelvo, connect](int response) {
        if (response != appkit::alertFirstButtonReturn || !connect) {
            return;
        }
        // The two trues force IKEv2 and ask for a refusal if a connection is active. Such a
        // refusal reaches handleConnectError, which can then ask about changing the connection;
        // the same connect function is handed on so that a later attempt uses it too.
        connect(kelvo,
                ConnectRequest{server, ConnectVia::DedicatedIp, SelectedInterfaceScreen::Location,
                               ConnectionInitiatedBy::User, SelectedInterface::DedicatedIp, true, true},
                [kelvo, server, connect](std::optional<foundation::Error> error) {
                    handleConnectError(error, kelvo, server, connect);
                });
    });
}

void Alert::showDedicatedIPInfo() {
    texts(localized("connection.details.dedicated.ip.title"), localized("connection.details.dedicated.ip.message"),
          Style::informational, {localized("ok")});
    present(firstAppWindow());
}

void Alert::showKillSwitchUnableToConnect(QWidget* autoDialView, std::function<void()> invalidateCountdown,
                                          const AppPreferences& appPreferences, const EventTracker& eventTracker) {
    nsAlert_->setMessageText(localized("alert.iks.UTC.title"));
    nsAlert_->setInformativeText(localized("alert.iks.UTC.message"));
    nsAlert_->addButtonWithTitle(localized("alert.iks.UTC.button.one"));
    nsAlert_->addButtonWithTitle(localized("alert.iks.UTC.button.two"));
    nsAlert_->setAccessoryView(autoDialView);
    present(firstAppWindow(), [invalidateCountdown, prefs = appPreferences, eventTracker](int response) mutable {
        // Stopped before the answer is looked at, so the countdown cannot go on running beside the
        // reconnect or the firewall change below.
        if (invalidateCountdown) {
            invalidateCountdown();
        }
        if (response == appkit::alertFirstButtonReturn) {
            auto kelvo = Kelvo::makeDefault();
            // The new connection identifier is stored and the connectivity check switched off
            // before reconnectVPN, so both are in place when the attempt begins.
            kelvo->appPreference.setOnGoingConnectionId(connectionId());
            kelvo->kelvoManager->setDoCheckInternetConnectivity(false);
            kelvo->kelvoManager->reconnectVPN();
        } else if (response == appkit::alertSecondButtonReturn) {
            // The second button gives up on the VPN and lifts the firewall block. The result of
            // disabling it is ignored, and the event is sent without waiting for it.
            kelvosdk::FirewallManager::shared().disableFirewall([](bool) {});
            const auto last = prefs.lastConnection();
            eventTracker.track(AnalyticsEvent::ResumeInternetIks,
                               EventProperties{{"selected_interface",
                                                last ? std::string(rawValue(last->selectedInterface))
                                                     : std::string()}});
        }
    });
}

void Alert::confirmCancelConnection(const EventTracker& eventTracker, std::shared_ptr<Kelvo> kelvo) {
    texts(localized("alert.vpn.cancel.title"), localized("alert.vpn.cancel.message"), Style::informational,
          {localized("alert.vpn.cancel.button.one"), localized("alert.vpn.cancel.button.two")});
    present(firstAppWindow(), [eventTracker, kelvo](int response) {
        if (response != appkit::alertFirstButtonReturn) {
            return;
        }
        // The firewall is lifted even when there is no facade or manager, since resuming normal
        // traffic does not depend on an attempt to cancel.
        kelvosdk::FirewallManager::shared().disableFirewall([](bool) {});
        if (kelvo && kelvo->kelvoManager) {
            kelvo->kelvoManager->cancelVPN();
        }
        eventTracker.track(AnalyticsEvent::ResumeInternetIks,
                           EventProperties{{"selected_interface", std::string("Connection Cancel Button")}});
    });
}

void Alert::confirmProtocolChangeReconnect(appkit::Window* window, const QString& messageKey,
                                           const EventTracker& eventTracker, ServerPointer server,
                                           ConnectVia connectVia, SelectedInterfaceScreen screen,
                                           SelectedInterface selectedInterface,
                                           const PreservedPreferences& preservedPreferences,
                                           std::function<void(bool)> completion) {
    // The caller waits for an answer; without a window to ask on, the answer is no.
    if (!window) {
        if (completion) {
            completion(false);
        }
        return;
    }
    texts(localized("alert.protocol.change.reconnect.title"), appkit::Strings::localized(messageKey),
          Style::informational,
          {localized("alert.protocol.change.reconnect.button.one"),
           localized("alert.protocol.change.reconnect.button.two")});
    // Starts from the five shared connection properties and adds the protocol. With automatic
    // selection on, "Automatic" is reported instead of the stored protocol, which is not the one
    // the user chose to rely on.
    auto properties = connectionProperties(connectVia, selectedInterface, screen, server ? server->name : "");
    properties.emplace("current_protocol_name", preservedPreferences.automaticProtocol()
                                                    ? std::string("Automatic")
                                                    : protocolText(preservedPreferences.selectedProtocol()));
    eventTracker.track(AnalyticsEvent::ViewProtocolSwitchReconnectPopup, properties);
    present(window, [completion](int response) {
        if (!completion) {
            return;
        }
        if (response == appkit::alertFirstButtonReturn) {
            completion(true);
        } else if (response == appkit::alertSecondButtonReturn) {
            completion(false);
        }
    });
}

namespace {

// No error means the connect succeeded, so an empty result tells the handlers to show nothing.
std::optional<std::int64_t> codeOf(const std::optional<foundation::Error>& error) {
    if (!error) {
        return std::nullopt;
    }
    return error->code;
}

// Shows the expired sheet for 701 and the disabled sheet for 533, and returns true when it showed
// one so that callers stop there. The user, preferences and tracker are created afresh, because
// the static handlers have no instance to take them from.
bool accountRefusal(std::int64_t code, const Alert::PageLink& liveChat,
                    ExpiryPopupSource source = ExpiryPopupSource::Connect) {
    if (code == 701) {
        Alert().showUserExpired(User::makeStandard(), PreservedPreferences::makeStandard(), source,
                                KorvexVPNService::makeEventTracker(), liveChat);
        return true;
    }
    if (code == 533) {
        Alert().showUserDisabled(PreservedPreferences::makeStandard(), liveChat);
        return true;
    }
    return false;
}

}  // namespace

// Account refusals are dealt with first and end the handling. Of the remaining codes, -1001 asks
// whether to replace the active connection and -1002 says the location is already in use; others
// show nothing.
void Alert::handleConnectError(std::optional<foundation::Error> error, std::shared_ptr<Kelvo> kelvo,
                               ServerPointer server, Connect connect, PageLink liveChat) {
    const auto code = codeOf(error);
    if (!code || accountRefusal(*code, liveChat)) {
        return;
    }
    if (*code == -1001) {
        // The true keeps IKEv2 forced, so accepting the change repeats the dedicated connect with
        // the same protocol. That second attempt does not refuse an active connection, which ends
        // the chain of sheets.
        Alert().showChangeConnection(std::move(kelvo), server, ConnectVia::DedicatedIp,
                                     SelectedInterfaceScreen::Location, ConnectionInitiatedBy::User,
                                     SelectedInterface::List, true, std::move(connect));
    } else if (*code == -1002) {
        Alert().showSameLocation(ConnectVia::DedicatedIp, SelectedInterface::DedicatedIp,
                                 SelectedInterfaceScreen::Location, server ? server->name : std::string());
    }
}

bool Alert::showAccountRefusal(std::int64_t code, PageLink liveChat, Logout signOut, ExpiryPopupSource source,
                               AppScreen screen) {
    if (code == 998) {
        Alert().showNoSubscription();
        return true;
    }
    // Without a signOut the password sheet would have nothing to offer, so 999 falls through to
    // accountRefusal, which does not know it and returns false.
    if (code == 999 && signOut) {
        Alert().showPasswordChanged(screen, KorvexVPNService::makeEventTracker(), std::move(signOut));
        return true;
    }
    return accountRefusal(code, liveChat, source);
}

// For connects whose other failures need no sheet: success and codes other than 701 and 533 pass
// silently, including the 998 and 999 that showAccountRefusal handles.
void Alert::handleAccountError(std::optional<foundation::Error> error, PageLink liveChat) {
    if (const auto code = codeOf(error)) {
        accountRefusal(*code, liveChat);
    }
}

}  // namespace korvex
