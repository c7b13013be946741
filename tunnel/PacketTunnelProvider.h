#pragma once

// The tunnel program's own provider class: start as the base provider does;
// stop only completes, app messages come back unchanged, sleep completes.

#include "KelvoPacketTunnelProvider.h"

namespace korvex {

class PacketTunnelProvider final : public KelvoPacketTunnelProvider {
public:
    static std::shared_ptr<PacketTunnelProvider> make(OpenVPNEngineFactory engineFactory);

    void stopTunnel(netext::ProviderStopReason reason, StopCompletion completion) override;
    void handleAppMessage(const foundation::Data& message, MessageCompletion completion) override;

private:
    using KelvoPacketTunnelProvider::KelvoPacketTunnelProvider;
};

}  // namespace korvex
