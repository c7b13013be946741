#pragma once

// The addresses of a WireGuard answer, IPv4 and IPv6 alike, and the network
// settings they make: the client's addresses ("10.0.0.2/32, fd00::2/128", as
// wg-quick writes them) on the device, the allowed addresses as its routes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "netext/PacketTunnelNetworkSettings.h"

namespace korvex {

struct AddressPrefix {
    int family = 0;  // AF_INET or AF_INET6
    std::string address;
    int length = 0;
};

// "a.b.c.d/n" or "x:y::z/n", nothing else (no blank, no second field).
std::optional<AddressPrefix> parseAddressPrefix(std::string_view text);
bool isIPAddress(const std::string& text);
// A list separated by commas, blanks around each item dropped; nothing when an item is not a prefix.
std::optional<std::vector<AddressPrefix>> parseAddressPrefixList(std::string_view text);
// Whether the prefix holds the address (of the same family).
bool prefixCovers(const AddressPrefix& prefix, const std::string& address);

// The device's addresses, its routes, and the endpoint kept out of a tunnel that would hold it.
netext::PacketTunnelNetworkSettings wireGuardNetworkSettings(const std::vector<AddressPrefix>& addresses,
                                                             const std::vector<AddressPrefix>& allowed,
                                                             const std::string& endpoint);

}  // namespace korvex
