#pragma once

// The network settings a packet-tunnel provider asks the system to apply to its
// tunnel device. Addresses are text as the system's API carries them.

#include <optional>
#include <string>
#include <vector>

namespace netext {

struct IPv4Route {
    std::string destinationAddress;
    std::string destinationSubnetMask;
    std::string gatewayAddress;  // empty: through the tunnel device itself
    friend bool operator==(const IPv4Route&, const IPv4Route&) = default;
};

struct IPv4Settings {
    std::vector<std::string> addresses;
    std::vector<std::string> subnetMasks;
    std::vector<IPv4Route> includedRoutes;
    std::vector<IPv4Route> excludedRoutes;
    friend bool operator==(const IPv4Settings&, const IPv4Settings&) = default;
};

struct IPv6Route {
    std::string destinationAddress;
    int destinationNetworkPrefixLength = 0;
    std::string gatewayAddress;
    friend bool operator==(const IPv6Route&, const IPv6Route&) = default;
};

struct IPv6Settings {
    std::vector<std::string> addresses;
    std::vector<int> networkPrefixLengths;
    std::vector<IPv6Route> includedRoutes;
    std::vector<IPv6Route> excludedRoutes;
    friend bool operator==(const IPv6Settings&, const IPv6Settings&) = default;
};

struct DNSSettings {
    std::vector<std::string> servers;
    std::vector<std::string> searchDomains;
    std::vector<std::string> matchDomains;
    friend bool operator==(const DNSSettings&, const DNSSettings&) = default;
};

struct PacketTunnelNetworkSettings {
    std::string tunnelRemoteAddress;
    std::optional<IPv4Settings> ipv4Settings;
    std::optional<IPv6Settings> ipv6Settings;
    std::optional<DNSSettings> dnsSettings;
    std::optional<int> mtu;
    friend bool operator==(const PacketTunnelNetworkSettings&, const PacketTunnelNetworkSettings&) = default;
};

// A mask such as 255.255.255.0 as its prefix length; nullopt for a non-contiguous
// or malformed mask.
std::optional<int> prefixLengthOfMask(const std::string& mask);

}  // namespace netext
