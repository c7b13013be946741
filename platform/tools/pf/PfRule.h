#pragma once

// One packet-filter rule of the small pf dialect the kill switch uses, typed.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pf {

enum class Action { block, pass };
enum class Direction { any, in, out };
enum class Family { any, inet, inet6 };
enum class Protocol { tcp, udp, icmp, icmp6, esp };

struct Network {
    std::string address;  // canonical text (inet_ntop)
    int prefix = 32;
    bool v6 = false;

    std::string text() const;
    friend bool operator==(const Network&, const Network&) = default;
};

struct Endpoint {
    std::optional<Network> network;  // none: any
    std::vector<std::uint16_t> ports;

    bool isAny() const { return !network && ports.empty(); }
    friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

struct PfRule {
    Action action = Action::pass;
    Direction direction = Direction::any;
    bool quick = false;
    std::optional<std::string> interface;  // may end in '*'
    Family family = Family::any;
    std::vector<Protocol> protocols;  // empty: all
    Endpoint from;
    Endpoint to;

    // The rule in canonical pf form, as the rules listing shows it.
    std::string text() const;
    friend bool operator==(const PfRule&, const PfRule&) = default;
};

const char* protocolName(Protocol protocol);

}  // namespace pf
