#include "PacketTunnelNetworkSettings.h"

#include <arpa/inet.h>

namespace netext {

std::optional<int> prefixLengthOfMask(const std::string& mask) {
    in_addr addr{};
    if (inet_pton(AF_INET, mask.c_str(), &addr) != 1) return std::nullopt;
    std::uint32_t bits = ntohl(addr.s_addr);
    int length = 0;
    while (length < 32 && (bits & (0x80000000u >> length))) ++length;
    if (length < 32 && (bits << length) != 0) return std::nullopt;
    return length;
}

}  // namespace netext
