#pragma once

// Which transports a connect request is dialled over. The stand-in has an
// engine for OpenVPN and the IKE protocols, so a protocol without one is dialled over OpenVPN
// where the SDK chose it (automatic protocol, quick connect, dedicated host,
// protocol switch), and refused where the user chose it by hand.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Error.h"
#include "kelvosdk/ConnectionTypes.h"
#include "kelvosdk/LocationTypes.h"
#include "kelvosdk/SdkError.h"

namespace kelvosdk {

struct DialRouting {
    // The SDK's error for a protocol this computer cannot dial.
    static constexpr std::int64_t UnavailableProtocolCode = codeOf(SdkErrorCode::protocolUnavailable);

    static bool hasEngine(std::string_view slug);
    // The protocols to dial, in order, for the protocol the manager chose.
    static foundation::Expected<std::vector<std::string>> route(
        const KelvoProperties& properties, const std::string& chosen,
        const std::function<bool(const std::string&)>& excluded);
};

}  // namespace kelvosdk
