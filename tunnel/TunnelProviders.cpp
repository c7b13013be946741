/*
 * Picks a tunnel provider by exact, case-sensitive comparison of its class name.
 */
#include "TunnelProviders.h"

#include "IkeTunnelProvider.h"
#include "KelvoPacketTunnelProvider.h"
#include "WireGuardTunnelProvider.h"

namespace korvex {

std::shared_ptr<netext::PacketTunnelProvider> makeTunnelProvider(const std::string& className,
                                                                 const OpenVPNEngineFactory& engineFactory) {
    // Only this provider takes the engine factory; the other two are made without arguments.
    if (className == "KelvoPacketTunnelProvider") return KelvoPacketTunnelProvider::make(engineFactory);
    if (className == "KelvoWireGuardTunnelProvider") return WireGuardTunnelProvider::make();
    if (className == "KelvoIkeTunnelProvider") return IkeTunnelProvider::make();
    // Callers must test for null.
    return nullptr;
}

}  // namespace korvex
