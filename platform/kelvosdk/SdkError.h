#pragma once

// The SDK's own errors and protocol names, shared by the manager's parts.

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/Error.h"
#include "kelvosdk/ConnectionTypes.h"

namespace kelvosdk {

inline foundation::Error sdkError(std::int64_t code, std::string_view text) {
    return foundation::Error(std::string("KelvoSDK"), code, text);
}

inline std::string slugOf(const KelvoProtocol& p) { return p.protocol.value_or(""); }

}  // namespace kelvosdk
