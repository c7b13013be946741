#pragma once

// The engine client's errors: one domain, a code per failure, and OpenVPN's
// fatal flag carried in the user info.

#include <string_view>

#include "foundation/Error.h"

namespace korvex {

inline constexpr std::string_view EngineErrorDomain = "KorvexOpenVPNEngineErrorDomain";
inline constexpr std::string_view EngineErrorFatalKey = "OpenVPNEngineErrorFatalKey";
inline constexpr std::string_view EngineErrorMessageKey = "OpenVPNEngineErrorMessageKey";

enum class EngineErrorCode : int {
    configurationFailure = 1,
    credentialsFailure = 2,
    connectionFailure = 3,
    authenticationFailure = 4,
    tunnelSetupFailure = 5,
    networkSettingsFailure = 6,
    engineFailure = 7,
    // The profile holds what this client does not let openvpn read.
    profileRefused = 8,
    // The server's certificate, or its name, is not the one the profile trusts.
    serverCertificateRefused = 9,
    // Another tunnel on this machine holds routes the server gives.
    routesInUse = 10,
};

foundation::Error engineError(EngineErrorCode code, std::string_view description, bool fatal,
                              std::string_view message = {});
// The provider-configuration failure: code 1, no user info.
foundation::Error configurationFailureError();
bool isFatal(const foundation::Error& error);

}  // namespace korvex
