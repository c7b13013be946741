#pragma once

// The SDK's own errors and protocol names, shared by the manager's parts.

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/Error.h"
#include "kelvosdk/ConnectionTypes.h"

namespace kelvosdk {

inline constexpr std::string_view SdkErrorDomain = "KelvoSDK";

// The SDK's error codes, each with one meaning; the app's error catalogue
// (ErrorCatalogue.json) gives each its title and message.
enum class SdkErrorCode : std::int64_t {
    noCredential = 5001,
    noNetwork = 5002,
    alreadyConnected = 5043,
    connectionFailed = 5100,
    invalidServerAddress = 5102,
    credentialsUnreadable = 5103,
    profileUnusable = 5104,
    dialAbandoned = 5105,
    profileRefused = 5106,
    protocolUnavailable = 5107,
    noServer = 5108,
    serviceMissing = 5109,
    wireGuardKey = 5110,
    wireGuardPeerRoute = 5111,
    credentialsRefused = 5120,
    certificateRefused = 5121,
    noProposalChosen = 5122,
    unknownIdentity = 5123,
    routesInUse = 5130,
    notConnected = 5200,
    noOnDemandConfiguration = 5300,
};

constexpr std::int64_t codeOf(SdkErrorCode code) { return static_cast<std::int64_t>(code); }

inline foundation::Error sdkError(SdkErrorCode code, std::string_view text) {
    return foundation::Error(std::string(SdkErrorDomain), codeOf(code), text);
}
// For the dialers' and the manager's public names of the codes above.
inline foundation::Error sdkError(std::int64_t code, std::string_view text) {
    return foundation::Error(std::string(SdkErrorDomain), code, text);
}

inline std::string slugOf(const KelvoProtocol& p) { return p.protocol.value_or(""); }

}  // namespace kelvosdk
