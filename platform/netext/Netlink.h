#pragma once

// A small rtnetlink client: links, addresses and routes of one device, each
// request acknowledged by the kernel.

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/Error.h"

namespace netext {

class Netlink final {
public:
    struct Route {
        int family = 0;
        std::string destination;
        int prefixLength = 0;
        std::string gateway;
        int interfaceIndex = 0;
        std::uint8_t protocol = 0;
    };

    // Routes we add carry this protocol number, so we find and remove only ours.
    static constexpr std::uint8_t korvexProtocol = 0x4b;

    Netlink();
    ~Netlink();
    Netlink(const Netlink&) = delete;
    Netlink& operator=(const Netlink&) = delete;

    static foundation::Expected<int> interfaceIndex(const std::string& name);

    foundation::Expected<void> setLink(int index, bool up, int mtu);
    foundation::Expected<void> addAddress(int index, const std::string& address, int prefixLength);
    foundation::Expected<void> flushAddresses(int index, int family);
    foundation::Expected<void> addRoute(const Route& route);
    foundation::Expected<void> deleteRoute(const Route& route);
    foundation::Expected<std::vector<Route>> routes(int family);
    // The route the kernel would take to the address (for bypass routes).
    foundation::Expected<Route> routeTo(const std::string& address);

private:
    foundation::Expected<void> request(std::vector<std::uint8_t> message);
    foundation::Expected<std::vector<std::vector<std::uint8_t>>> dump(std::vector<std::uint8_t> message);

    int fd_ = -1;
    std::uint32_t sequence_ = 1;
};

}  // namespace netext
