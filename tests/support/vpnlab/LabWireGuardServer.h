#pragma once

// The lab's WireGuard server as the local backend's peer route describes it to
// the app, admitting each key it registers at the lab's server.

#include <string>

#include "support/backend/WireGuardRoutes.h"
#include "support/vpnlab/VpnLab.h"

namespace support {

inline WireGuardServer labWireGuardServer(const VpnLab& lab) {
    WireGuardServer server;
    server.publicKey = lab.wireGuardServerPublicKey();
    server.endpointHost = std::string(VpnLab::ServerAddress);
    server.endpointPort = VpnLab::WireGuardPort;
    server.clientAddress = std::string(VpnLab::WireGuardClientAddress) + "/32";
    server.allowedIPs = {"10.235.0.0/24"};
    server.username = std::string(VpnLab::Username);
    server.password = std::string(VpnLab::Password);
    server.addPeer = [&lab](const std::string& key, const std::string& address) {
        return lab.addWireGuardPeer(key, address);
    };
    return server;
}

}  // namespace support
