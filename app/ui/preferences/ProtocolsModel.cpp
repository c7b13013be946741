/*
 * Stores the chosen VPN protocol and, while a VPN connection is up, asks through an alert whether
 * to reconnect with it. The answer travels from promptReconnect through a completion callback to
 * the delegate, which also supplies the window the alert needs. An accepted answer asks for a
 * connection to the last server, and an error from it is handed to showReconnectError on the main
 * queue. The extension half reads the two stored statuses afresh on each call, reduces them to one
 * number and feeds the live-chat tracking.
 */
#include "preferences/ProtocolsModel.h"

#include "appkit/Strings.h"
#include "foundation/DispatchQueue.h"
#include "kelvosdk/KelvoManager.h"
#include "kit/SupportLinks.h"
#include "shell/SessionLogout.h"

#include <cstdio>

namespace korvex {

namespace {

// Folds values such as -1 or 7 into 5, so the caller tests one number for an unreadable status; 0
// to 4 pass unchanged.
std::int64_t recognised(std::int64_t status) { return status >= 0 && status <= 4 ? status : 5; }

}  // namespace

// The result views a string literal, so it stays valid after the call. systemExtensionStatus
// yields 0 to 4, so "Unknown" can only come from a number passed in from elsewhere.
std::string_view extensionStatusName(std::int64_t status) {
    switch (status) {
        case 0: return "NotInstalled";
        case 1: return "Installed";
        case 2: return "RebootRequired";
        case 3: return "UserApprovalRequired";
        case 4: return "Error";
        default: return "Unknown";
    }
}

// Inside std::move the names are the parameters, which hide the members of the same name.
ProtocolsModel::ProtocolsModel(PreservedPreferences preservedPreference, AppPreferences appPreferences,
                               std::shared_ptr<Kelvo> kelvo, EventTracker eventTracker, Alert::Connect connect)
    : preservedPreference(std::move(preservedPreference)),
      appPreferences(std::move(appPreferences)),
      kelvo(std::move(kelvo)),
      eventTracker(std::move(eventTracker)),
      connect_(std::move(connect)) {}

ProtocolsModel ProtocolsModel::makeDefault() {
    return ProtocolsModel(PreservedPreferences::makeStandard(), AppPreferences::makeStandard(), Kelvo::makeDefault(),
                          EventTracker::makeDefault());
}

// A missing engine or manager counts as not connected, so selectProtocol then stores the choice
// without a question.
bool ProtocolsModel::isConnected() const {
    return kelvo && kelvo->kelvoManager && kelvo->kelvoManager->getCurrentVPNStatus() == 3;
}

// While disconnected the choice is stored and reported at once. While connected it is stored
// first, and the delegate hears of it only when the question is answered.
void ProtocolsModel::selectProtocol(VPNProtocol protocol) {
    if (!isConnected()) {
        preservedPreference.setSelectedProtocol(protocol);
        if (delegate) delegate->selectedProtocolChanged(preservedPreference.selectedProtocol());
        return;
    }
    std::printf("[Protocol Selected] %s\n", std::string(protocol.displayName()).c_str());
    preservedPreference.setSelectedProtocol(protocol);
    promptReconnect(protocol, [this, protocol](bool accepted) {
        if (accepted) preservedPreference.setSelectedProtocol(protocol);
        if (delegate) delegate->selectedProtocolChanged(accepted ? protocol : preservedPreference.selectedProtocol());
    });
}

void ProtocolsModel::promptReconnect(VPNProtocol protocol, std::function<void(bool)> completion,
                                     std::function<void()> beforeReconnect) {
    const auto last = appPreferences.lastConnection();
    // With no last server or no window, nothing is asked and completion is not called, so a caller
    // can't count on an answer.
    if (!last || !last->server) return;
    appkit::Window* window = delegate ? delegate->sheetWindow() : nullptr;
    if (!window) return;
    // An absent protocol list counts as supporting the protocol. With a list of IKEv2 and
    // WireGuard, choosing IPSec picks the "not supported" text, yet accepting still asks for the
    // same server.
    const auto& offered = last->server->protocols;
    const bool unsupported =
        offered && std::find(offered->begin(), offered->end(), protocol) == offered->end();
    const QString messageKey = unsupported ? QStringLiteral("alert.protocol.change.reconnect.not.supported.message")
                                           : QStringLiteral("alert.protocol.change.reconnect.message");
    // Repeats the last connection's server and interface. The request has no protocol set here, so
    // the protocol settings must be stored before connect is called.
    Alert::ConnectRequest request;
    request.server = last->server;
    request.connectVia = last->connectVia;
    request.selectedInterfaceScreen = SelectedInterfaceScreen::ConnectionProtocol;
    request.connectionInitiatedBy = ConnectionInitiatedBy::User;
    request.selectedInterface = last->selectedInterface;
    Alert().confirmProtocolChangeReconnect(
        window, messageKey, EventTracker::makeDefault(), last->server, last->connectVia,
        SelectedInterfaceScreen::ConnectionProtocol, last->selectedInterface, PreservedPreferences::makeStandard(),
        [kelvo = kelvo, connect = connect_, request, completion = std::move(completion),
         beforeReconnect = std::move(beforeReconnect)](bool accepted) {
            // completion receives the user's answer, not the outcome of the connection, and runs
            // after connect has been called. With an empty connect function no reconnect starts,
            // but completion still runs.
            if (accepted) {
                if (beforeReconnect) beforeReconnect();
                if (connect)
                    connect(kelvo, request, [request](std::optional<foundation::Error> error) {
                        // Refusals may arrive on the SDK's thread; sheets belong to the main queue.
                        foundation::DispatchQueue::main().async(
                            [error = std::move(error), request] { showReconnectError(error, request); });
                    });
            }
            if (completion) completion(accepted);
        });
}

void ProtocolsModel::showReconnectError(const std::optional<foundation::Error>& error,
                                        const Alert::ConnectRequest& request) {
    // The connect callback carries an optional error; none means there is nothing to show.
    if (!error) return;
    Alert::handleConnectError(*error, request, &SupportLinks::liveChat, [] {
        SessionLogout::logout(kelvosdk::KelvoManager::sharedInstance(), User::makeStandard(),
                              EventTracker::makeDefault());
    }, AppScreen::ConnectionProtocol);
}

std::int64_t ProtocolsModel::systemExtensionStatus() const {
    const auto openVPN = recognised(appPreferences.openVPNSystemExtensionStatus());
    const auto wireGuard = recognised(appPreferences.wgSystemExtensionStatus());
    // An absent or unreadable extension decides the result before an error is considered: 4 and 0
    // give 0.
    if (openVPN == 0 || openVPN == 5 || wireGuard == 0 || wireGuard == 5) return 0;
    // Both statuses are 1 to 4 here and the higher one wins: 1 and 3 give 3, and 1 comes out only
    // when both are 1.
    for (const std::int64_t candidate : {4, 3, 2, 1})
        if (openVPN == candidate || wireGuard == candidate) return candidate;
    return 1;
}

std::int64_t ProtocolsModel::extensionErrorCode() const {
    // Tests the stored statuses one by one, not the combined status, so a code can be returned
    // even while systemExtensionStatus gives 0.
    if (appPreferences.openVPNSystemExtensionStatus() == AppPreferences::Failed)
        return appPreferences.openVPNSystemExtensionErrorCode();
    if (appPreferences.wgSystemExtensionStatus() == AppPreferences::Failed)
        return appPreferences.wgSystemExtensionErrorCode();
    return 0;
}

// error_code belongs to one failed extension, while error_message names the combined status of
// both. The caller picks the type and has to follow the OpenVPN-first order of extensionErrorCode
// for the two to match.
void ProtocolsModel::trackExtensionLiveChat(const std::string& type) const {
    EventTracker::makeDefault().track(AnalyticsEvent::ClickLiveChatExtension,
                                      EventProperties{{"extension_type", type},
                                                      {"error_code", extensionErrorCode()},
                                                      {"error_message", std::string(extensionStatusName(systemExtensionStatus()))},
                                                      {"selected_interface", std::string("Preferences")},
                                                      {"selected_interface_screen", std::string("Protocol")}});
}

}  // namespace korvex
