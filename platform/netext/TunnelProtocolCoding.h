#pragma once

// How a tunnel's configuration travels in the service's messages.

#include "TunnelProviderProtocol.h"
#include "foundation/Value.h"

namespace netext {

foundation::Dictionary encodeProtocol(const TunnelProviderProtocol& protocol);
// Reads the "protocol" member of a start message; absent fields stay empty.
TunnelProviderProtocol decodeProtocol(const foundation::Dictionary& startMessage);

}  // namespace netext
