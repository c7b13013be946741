/*
 * Starts a connection for a location card and turns a refusal into the sheet that fits its error
 * code. connect hands the engine a completion that carries the server and the connect type, moves
 * to the main queue and calls handleConnectError there. That handler is static and takes the whole
 * attempt as arguments, so other callers can use it with their own screen and interface values.
 */
#include "panels/DashboardRecentModel.h"

#include "foundation/DispatchQueue.h"
#include "foundation/User.h"
#include "kelvosdk/KelvoManager.h"
#include "kit/Alert.h"
#include "kit/SupportLinks.h"
#include "shell/SessionLogout.h"

namespace korvex {

DashboardRecentModel::DashboardRecentModel(PreservedPreferences preserverdPreference,
                                           std::shared_ptr<Kelvo> kelvo)
    : preserverdPreference_(std::move(preserverdPreference)), kelvo_(std::move(kelvo)) {}

DashboardRecentModel DashboardRecentModel::makeDefault() {
    return DashboardRecentModel(PreservedPreferences::makeStandard(), Kelvo::makeDefault());
}

// A null server or a missing engine ends the call quietly, with no sheet. The completion captures
// the server and the connect type but not this, so it does not depend on the model still existing
// when the answer arrives.
void DashboardRecentModel::connect(const ServerPointer& server) const {
    if (!server || !kelvo_) return;
    const auto via = connectViaFor(server->type);
    kelvo_->connectToServer(
        server, via, SelectedInterfaceScreen::Dashboard, ConnectionInitiatedBy::User,
        SelectedInterface::Recent, false, true,
        [server, via](std::optional<foundation::Error> error) {
            // Refusals can come from the SDK's threads; sheets belong on the main queue.
            foundation::DispatchQueue::main().async([server, via, error = std::move(error)] {
                handleConnectError(error, server, via, SelectedInterfaceScreen::Dashboard,
                                   ConnectionInitiatedBy::User, SelectedInterface::Recent);
            });
        });
}

void DashboardRecentModel::handleConnectError(const std::optional<foundation::Error>& error,
                                              const ServerPointer& server, ConnectVia connectVia,
                                              SelectedInterfaceScreen screen,
                                              ConnectionInitiatedBy initiatedBy,
                                              SelectedInterface selectedInterface) {
    // No error means there is nothing to explain.
    if (!error) return;
    const auto signOut = [] {
        SessionLogout::logout(kelvosdk::KelvoManager::sharedInstance(), User::makeStandard(),
                              EventTracker::makeDefault());
    };
    // Account refusals are tried first; when that call returns true the code is dealt with and the
    // switch below is not reached.
    if (Alert::showAccountRefusal(error->code, SupportLinks::liveChat, signOut)) return;
    switch (error->code) {
        case -1001:
            // The sheet receives the values of the refused attempt, together with a newly made
            // engine facade, as this static method has no model to take one from.
            Alert().showChangeConnection(Kelvo::makeDefault(), server, connectVia, screen,
                                         initiatedBy, selectedInterface, false);
            return;
        case -1002:
            // The server may be null when another caller reports the error; the sheet then gets an
            // empty name.
            Alert().showSameLocation(connectVia, selectedInterface, screen,
                                     server ? server->name : std::string());
            return;
        // Other codes, for example -1003, end here without a sheet unless the account check above
        // took them.
        default:
            return;
    }
}

}  // namespace korvex
