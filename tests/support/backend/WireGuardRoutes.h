#pragma once

// The SDK stand-in's WireGuard peer route on the local backend: the client
// posts its public key, the backend registers it with the WireGuard server and
// answers with the server's key, endpoint and the client's address.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/LocalHttpsServer.h"

namespace support {

inline constexpr std::string_view wireGuardPeerPath = "/kelvo/wireguard/peer";

struct WireGuardServer {
    std::string publicKey;
    std::string endpointHost;
    int endpointPort = 0;
    std::string clientAddress;  // with its prefix length
    std::vector<std::string> allowedIPs;
    std::vector<std::string> dns;
    // The account whose VPN credentials may register a key.
    std::string username;
    std::string password;
    // Tells the server about a client key and its address; false when it could not.
    std::function<bool(const std::string& publicKey, const std::string& address)> addPeer;
};

ScriptedResponse wireGuardPeerReply(const WireGuardServer& server, const RecordedRequest& request);

}  // namespace support
