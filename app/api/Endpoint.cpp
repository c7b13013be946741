/*
 * Answers questions about a route from one compile-time table. An endpoint's enumeration value is
 * the index of its row, so the rows must stand in the enumeration's order, which a static
 * assertion checks during the build. Path, host family and scope are read straight from the row,
 * while the answers about default parameters and the envelope are derived from the family. All the
 * data is constant, so callers need no set-up call and no lock.
 */
#include "api/Endpoint.h"

#include <array>

namespace korvex {

namespace {

// The path views point at string literals, so what path() returns stays valid for the whole run of
// the program.
struct Route {
    Endpoint endpoint;
    std::string_view path;
    AccessTokenScope scope;
    Host family;
};

using S = AccessTokenScope;
using H = Host;
using E = Endpoint;

// A new endpoint needs its row at the same position as its enumerator. The array's size is deduced
// from the rows.
constexpr std::array routes{
    Route{E::Login, "/user/login/v3", S::Authorization, H::DialerGateway},
    Route{E::Password, "/vpn/account/password", S::Authorization, H::FusionAuth},
    Route{E::Profile, "/user/profile/v3", S::User, H::DialerGateway},
    Route{E::SubmitTicket, "/ticket/create", S::None, H::DialerGateway},
    Route{E::CheckSurvey, "/deviceapi/getAppContent/v3", S::Device, H::DialerGateway},
    Route{E::EmailSignUp, "/user/signup/v3", S::Authorization, H::DialerGateway},
    Route{E::VerifyEmail, "/user/verifyemail/v3", S::Authorization, H::DialerGateway},
    Route{E::RegisterPushToken, "/push/register/v3", S::User, H::DialerGateway},
    Route{E::PushToken, "/user/device/token", S::User, H::DialerGateway},
    Route{E::CheckUpdateMac, "/KorvexVPN/app/latest/version/mac", S::Device, H::FusionAuth},
    Route{E::CheckUpdateiOS, "/app/latest/version/ios", S::Device, H::FusionAuth},
    Route{E::UpdateClientEmail, "/user/updateemail/v3", S::User, H::DialerGateway},
    Route{E::GetPublicIpAddress, "/user/ipaddress/v3", S::User, H::DialerGateway},
    Route{E::DedicatedIp, "/user/dedicatedipdetail/v3", S::User, H::DialerGateway},
    Route{E::KillDedicatedSession, "/user/killsession/v3", S::User, H::DialerGateway},
    Route{E::DesiredOutcome, "/user/setdesiredoutcome/v3", S::User, H::DialerGateway},
    Route{E::ReferAFriend, "/refer-a-friend/customer_id", S::User, H::DialerGateway},
    Route{E::PortForwarding, "/user/portforwarding/v3", S::User, H::DialerGateway},
    Route{E::FirebaseToken, "/user/firestoretoken/v3", S::Authorization, H::DialerGateway},
    Route{E::AccountStatus, "/user/accountstatus/v3", S::Authorization, H::DialerGateway},
    Route{E::OtherDevices, "/device/setupotherdevices/v3", S::Device, H::DialerGateway},
    Route{E::ReadNotification, "/notification/markread/v3", S::User, H::DialerGateway},
    Route{E::DeleteNotification, "/notification/delete/v3", S::User, H::DialerGateway},
    Route{E::MigrateToEmail, "/user/migrateemail/v3", S::Authorization, H::DialerGateway},
    Route{E::MigrateToken, "/user/importtoken", S::Authorization, H::DialerGateway},
    Route{E::DownloadUpdateQA, "/mac-2.0/packages/QA/KorvexVPN.pkg", S::None, H::S3},
    Route{E::DownloadUpdateAlpha, "/mac-2.0/packages/Alpha/KorvexVPN.pkg", S::None, H::S3},
    Route{E::DownloadUpdateBeta, "/mac-2.0/packages/Beta/KorvexVPN.pkg", S::None, H::S3},
    Route{E::DownloadUpdate, "/apps/mac/KorvexVPN.pkg", S::None, H::S3},
    Route{E::UserInfo, "/oauth2/userinfo", S::FAUser, H::FusionAuth},
    Route{E::UserInfo1, "/user/profile", S::None, H::FusionAuth},
    Route{E::authToken, "/auth/token", S::None, H::DialerGateway},
    Route{E::DownloadRemoteConfig, "/mac-2.0/assets/v1/remoteconfig", S::None, H::RemoteConfiguration},
};

constexpr bool tableInOrder() {
    // Swapping the Login and Password rows would put value 1 at index 0 and stop the build. The
    // loop visits rows, not enumerators, so a new last enumerator needs its row added by hand.
    for (std::size_t i = 0; i < routes.size(); ++i)
        if (static_cast<std::size_t>(routes[i].endpoint) != i) return false;
    return true;
}
static_assert(tableInOrder(), "the route table follows the enumeration's order");

constexpr std::array endpoints = [] {
    // Filled from the table rather than typed out again, so the list of endpoints cannot drift
    // from the routes.
    std::array<Endpoint, routes.size()> all{};
    for (std::size_t i = 0; i < routes.size(); ++i) all[i] = routes[i].endpoint;
    return all;
}();

// There is no range check: the argument must be a declared enumerator that has a row.
const Route& route(Endpoint endpoint) { return routes[static_cast<std::size_t>(endpoint)]; }

}  // namespace

std::string_view rawValue(AccessTokenScope scope) {
    // Without a default label the compiler can warn when a new scope has no case; the return after
    // the switch covers values outside the enumeration.
    switch (scope) {
    case S::User: return "dialer-api/user";
    case S::Authorization: return "dialer-api/authorization";
    case S::Device: return "dialer-api/device";
    case S::FAUser: return "user";
    case S::None: return "";
    }
    return "";
}

std::span<const Endpoint> allEndpoints() { return endpoints; }
std::string_view path(Endpoint endpoint) { return route(endpoint).path; }
Host host(Endpoint endpoint) { return route(endpoint).family; }
AccessTokenScope scope(Endpoint endpoint) { return route(endpoint).scope; }

bool usesDefaultParameters(Endpoint endpoint) {
    // CheckUpdateMac belongs to FusionAuth and gives true; DownloadUpdateQA belongs to S3 and
    // gives false.
    const auto family = host(endpoint);
    return family != H::S3 && family != H::RemoteConfiguration;
}

// Not the same split as usesDefaultParameters: FusionAuth routes take the default parameters but
// their replies have no envelope.
bool usesEnvelope(Host family) { return family == H::DialerGateway; }

}  // namespace korvex
