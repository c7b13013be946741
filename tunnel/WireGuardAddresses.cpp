/*
 * Parses address prefixes and builds a tunnel's network settings from them. inet_pton decides the
 * family of an address and from_chars reads its length; the prefixes are then split by family into
 * IPv4 and IPv6 settings. The endpoint is tested against the allowed prefixes, and one host route
 * is excluded when any of them holds it.
 */
#include "WireGuardAddresses.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <charconv>
#include <cstdint>
#include <cstring>

namespace korvex {
namespace {

std::string ipv4Mask(int length) {
    // Shifting a 32-bit value by 32 is undefined, so length 0 has its own case. Length 24 shifts
    // by 8 and gives 255.255.255.0.
    std::uint32_t mask = length == 0 ? 0 : ~std::uint32_t(0) << (32 - length);
    in_addr a{htonl(mask)};
    char buffer[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, buffer, sizeof buffer);
    return buffer;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

bool isIPAddress(const std::string& text) {
    unsigned char bytes[16];
    return ::inet_pton(AF_INET, text.c_str(), bytes) == 1 || ::inet_pton(AF_INET6, text.c_str(), bytes) == 1;
}

std::optional<AddressPrefix> parseAddressPrefix(std::string_view text) {
    auto slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    AddressPrefix prefix;
    prefix.address = std::string(text.substr(0, slash));
    unsigned char bytes[16];
    if (::inet_pton(AF_INET, prefix.address.c_str(), bytes) == 1) prefix.family = AF_INET;
    else if (::inet_pton(AF_INET6, prefix.address.c_str(), bytes) == 1) prefix.family = AF_INET6;
    else return std::nullopt;
    auto tail = text.substr(slash + 1);
    auto [end, error] = std::from_chars(tail.data(), tail.data() + tail.size(), prefix.length);
    int most = prefix.family == AF_INET ? 32 : 128;
    // An empty tail sets error, and a tail such as "24x" or "24/8" leaves end short of its end.
    // from_chars takes a minus sign, hence the test for negative lengths.
    if (error != std::errc() || end != tail.data() + tail.size() || prefix.length < 0 || prefix.length > most)
        return std::nullopt;
    return prefix;
}

std::optional<std::vector<AddressPrefix>> parseAddressPrefixList(std::string_view text) {
    std::vector<AddressPrefix> list;
    while (true) {
        auto comma = text.find(',');
        // Without a comma substr takes the whole rest. An empty item, as after a trailing comma,
        // has no slash and refuses the whole list.
        auto prefix = parseAddressPrefix(trimmed(text.substr(0, comma)));
        if (!prefix) return std::nullopt;
        list.push_back(std::move(*prefix));
        if (comma == std::string_view::npos) return list;
        text.remove_prefix(comma + 1);
    }
}

bool prefixCovers(const AddressPrefix& prefix, const std::string& address) {
    unsigned char network[16] = {}, host[16] = {};
    // Both are read in the prefix's family, so an address of the other family is not covered.
    if (::inet_pton(prefix.family, prefix.address.c_str(), network) != 1 ||
        ::inet_pton(prefix.family, address.c_str(), host) != 1)
        return false;
    int bits = prefix.length;
    for (int i = 0; bits > 0; ++i, bits -= 8) {
        // For a /20 the first two bytes compare whole, and the third has 4 bits left, giving the
        // mask 0xf0. A /0 skips the loop and covers its whole family.
        unsigned char mask = bits >= 8 ? 0xff : static_cast<unsigned char>(0xff << (8 - bits));
        if ((network[i] & mask) != (host[i] & mask)) return false;
    }
    return true;
}

netext::PacketTunnelNetworkSettings wireGuardNetworkSettings(const std::vector<AddressPrefix>& addresses,
                                                             const std::vector<AddressPrefix>& allowed,
                                                             const std::string& endpoint) {
    netext::PacketTunnelNetworkSettings settings;
    settings.tunnelRemoteAddress = endpoint;
    netext::IPv4Settings v4;
    netext::IPv6Settings v6;
    for (const auto& a : addresses) {
        if (a.family == AF_INET) {
            v4.addresses.push_back(a.address);
            v4.subnetMasks.push_back(ipv4Mask(a.length));
        } else {
            v6.addresses.push_back(a.address);
            v6.networkPrefixLengths.push_back(a.length);
        }
    }
    bool endpointInside = false;
    for (const auto& route : allowed) {
        if (route.family == AF_INET) v4.includedRoutes.push_back({route.address, ipv4Mask(route.length), ""});
        else v6.includedRoutes.push_back({route.address, route.length, ""});
        endpointInside = endpointInside || prefixCovers(route, endpoint);
    }
    // The encrypted packets must not enter the tunnel they carry.
    if (endpointInside) {
        if (endpoint.find(':') == std::string::npos) v4.excludedRoutes.push_back({endpoint, "255.255.255.255", ""});
        else v6.excludedRoutes.push_back({endpoint, 128, ""});
    }
    // An excluded route needs no test here: it is added when an included route of the same family
    // covers the endpoint.
    if (!v4.addresses.empty() || !v4.includedRoutes.empty()) settings.ipv4Settings = std::move(v4);
    if (!v6.addresses.empty() || !v6.includedRoutes.empty()) settings.ipv6Settings = std::move(v6);
    return settings;
}

}  // namespace korvex
