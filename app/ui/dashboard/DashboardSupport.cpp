/*
 * Dashboard helpers that read connection info out of a notification, start an unattended reconnect
 * under a new id, forward logout to an installed callback, and turn two connect error codes into
 * an alert.
 */
#include "dashboard/DashboardSupport.h"

#include <fmt/format.h>

#include <chrono>

#include "appkit/Strings.h"
#include "kit/Alert.h"

namespace korvex::dashboard {

const Kelvo::ConnectionInfo* connectionInfo(const foundation::Notification& notification) {
    // The pointer form of any_cast gives null on a type mismatch instead of throwing, so callers
    // must test the result.
    return std::any_cast<Kelvo::ConnectionInfo>(&notification.object);
}

std::string newConnectionId() {
    // Absolute time counts from 2001-01-01 00:00:00 UTC.
    constexpr double referenceDate = 978307200.0;
    const auto now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // A clock at 978307201.5 Unix seconds gives "1.5".
    return fmt::format("{}", now - referenceDate);
}

void reconnectByItself(Kelvo& kelvo) {
    kelvo.appPreference.setOnGoingConnectionId(newConnectionId());
    kelvo.kelvoManager->setDoCheckInternetConnectivity(false);
    kelvo.kelvoManager->reconnectVPN();
}

namespace {

std::function<void()>& logoutAction() {
    static std::function<void()> action;
    return action;
}

}  // namespace

void installLogout(std::function<void()> logout) { logoutAction() = std::move(logout); }

void logout() {
    // Does nothing until installLogout has stored a callback.
    if (logoutAction()) logoutAction()();
}

bool showRefusal(const foundation::Error& error) {
    const char* key = nullptr;
    if (error.code == -1000) {
        key = "connect.no.network";
    } else if (error.code == 1111) {
        key = "connect.protocol.unsupported";
    }
    if (!key) return false;
    Alert().showMessage(appkit::Strings::localized("alert.title.error"), appkit::Strings::localized(key));
    return true;
}

}  // namespace korvex::dashboard
