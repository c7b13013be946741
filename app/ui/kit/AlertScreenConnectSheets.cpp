/*
 * Turns a failed connection attempt into at most one alert, chosen by the error code. Account
 * refusals are tried first, and only an error they do not claim reaches the switch, where each
 * case ends the handling.
 */
#include "kit/Alert.h"

#include "appkit/Strings.h"

namespace korvex {

void Alert::handleConnectError(const foundation::Error& error, const ConnectRequest& request, PageLink liveChat,
                               Logout signOut, AppScreen screen, Connect connect) {
    // Both callbacks are moved from here, so nothing below may use them. The connect callback
    // stays intact for the case that needs it.
    if (showAccountRefusal(error.code, std::move(liveChat), std::move(signOut), ExpiryPopupSource::Connect, screen)) {
        return;
    }
    // A fresh alert for each message, so this object's own texts are not involved.
    const auto message = [](const char* key) {
        Alert().showMessage(appkit::Strings::localized(QStringLiteral("alert.title.error")),
                            appkit::Strings::localized(QString::fromUtf8(key)));
    };
    switch (error.code) {
        case -1001:
            Alert().showChangeConnection(Kelvo::makeDefault(), request.server, request.connectVia,
                                         request.selectedInterfaceScreen, request.connectionInitiatedBy,
                                         request.selectedInterface, request.forceIKEv2, std::move(connect));
            return;
        case -1002:
            // The request may carry no server, and the name is then passed as an empty string.
            Alert().showSameLocation(request.connectVia, request.selectedInterface, request.selectedInterfaceScreen,
                                     request.server ? request.server->name : std::string());
            return;
        case -1000:
            message("connect.no.network");
            return;
        case 1111:
            message("connect.protocol.unsupported");
            return;
        default:
            // The SDK's own failures (5043, 5104, dial errors) are reported by the dashboard.
            return;
    }
}

}  // namespace korvex
