#pragma once

// One host route in the calling thread's network namespace, read and written
// over rtnetlink (the same requests `ip route get`, `replace` and `del` send).

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace korvex {

struct HostRoute {
    int family = 0;                       // AF_INET or AF_INET6
    std::array<std::uint8_t, 16> destination{};
    std::optional<std::array<std::uint8_t, 16>> gateway;
    int interfaceIndex = 0;
    bool local = false;                   // delivered to this host
    bool loopback = false;                // through a loopback interface

    friend bool operator==(const HostRoute&, const HostRoute&) = default;

    // The kernel's route to address (numeric IPv4 or IPv6 text), as it would
    // route a packet now; absent when it has none or the text is no address.
    static std::optional<HostRoute> lookup(const std::string& address);
    // Installs this route for its destination alone, replacing any such one.
    bool replace() const;
    bool remove() const;
};

}  // namespace korvex
