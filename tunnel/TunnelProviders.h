#pragma once

// The provider classes the tunnel program serves: only the three the app names
// (OpenVPN, WireGuard, IKE). Any other name gets no provider, so its start is refused.

#include <memory>
#include <string>

#include "OpenVPNEngine.h"
#include "netext/PacketTunnelProvider.h"

namespace korvex {

std::shared_ptr<netext::PacketTunnelProvider> makeTunnelProvider(const std::string& className,
                                                                 const OpenVPNEngineFactory& engineFactory);

}  // namespace korvex
