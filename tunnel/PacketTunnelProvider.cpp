/*
 * Builds the provider in two steps, so attachStateManager runs once a shared_ptr already owns the
 * object; the stop and message handlers answer before they return and accept an empty completion.
 */
#include "PacketTunnelProvider.h"

namespace korvex {

std::shared_ptr<PacketTunnelProvider> PacketTunnelProvider::make(OpenVPNEngineFactory engineFactory) {
    std::shared_ptr<PacketTunnelProvider> provider(new PacketTunnelProvider(std::move(engineFactory)));
    provider->attachStateManager();
    return provider;
}

void PacketTunnelProvider::stopTunnel(netext::ProviderStopReason, StopCompletion completion) {
    if (completion) completion();
}

void PacketTunnelProvider::handleAppMessage(const foundation::Data& message, MessageCompletion completion) {
    if (completion) completion(message);
}

}  // namespace korvex
