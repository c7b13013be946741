#pragma once

// A small rtnetlink client: links, addresses, routes and policy rules, each
// request acknowledged by the kernel. Addresses, routes and rules are added
// exclusively: one that is already there, ours or not, is an error, never replaced.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Error.h"

struct nlmsghdr;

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
        std::uint32_t table = 254;  // main
        // Refuses what it matches (no device, no gateway): the sender is told the network is unreachable.
        bool unreachable = false;
    };

    // A policy rule that looks a table up (`ip rule`).
    struct Rule {
        int family = 0;
        std::uint32_t priority = 0;
        std::uint32_t table = 0;
        std::string destination{};  // empty: any
        int prefixLength = 0;
        std::uint32_t fwmark = 0;  // 0: any mark
        bool invert = false;       // "not": packets the selectors do not match
        int suppressPrefixLength = -1;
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
    // That one address only; one already gone is no error.
    foundation::Expected<void> deleteAddress(int index, const std::string& address, int prefixLength);
    foundation::Expected<void> addRoute(const Route& route);
    foundation::Expected<void> deleteRoute(const Route& route);
    foundation::Expected<std::vector<Route>> routes(int family);
    // Added with our protocol number; deleting names it too, so a rule not ours stays.
    foundation::Expected<void> addRule(const Rule& rule);
    foundation::Expected<void> deleteRule(const Rule& rule);
    // The route the kernel would take to the address (for bypass routes).
    foundation::Expected<Route> routeTo(const std::string& address);

private:
    // What a reply to the exchange's message does: nothing yet, or the exchange's end.
    using ReplyHandler = std::function<std::optional<foundation::Expected<void>>(const nlmsghdr& reply)>;
    // Sends the message and hands each reply to it on until one ends the exchange.
    foundation::Expected<void> exchange(std::vector<std::uint8_t> message, std::uint16_t flags,
                                        const ReplyHandler& onReply);
    foundation::Expected<void> request(std::vector<std::uint8_t> message);
    foundation::Expected<std::vector<std::vector<std::uint8_t>>> dump(std::vector<std::uint8_t> message);

    int fd_ = -1;
    std::uint32_t sequence_ = 1;
};

}  // namespace netext
