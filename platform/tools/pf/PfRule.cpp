/*
 * Writes a rule as one canonical line of pf text. PfRule::text adds the parts in the order the
 * parser reads them and leaves out those at their default, so equal rules give equal text.
 * Pfctl::load relies on that when it compares the loaded rules with the file.
 */
#include "pf/PfRule.h"

#include <fmt/format.h>

namespace pf {

const char* protocolName(Protocol protocol) {
    switch (protocol) {
    case Protocol::tcp: return "tcp";
    case Protocol::udp: return "udp";
    case Protocol::icmp: return "icmp";
    case Protocol::icmp6: return "icmp6";
    case Protocol::esp: return "esp";
    }
    return "?";
}

std::string Network::text() const {
    if (prefix == (v6 ? 128 : 32)) return address;
    return fmt::format("{}/{}", address, prefix);
}

namespace {

std::string listText(const std::vector<std::string>& items) {
    if (items.size() == 1) return items.front();
    return fmt::format("{{ {} }}", fmt::join(items, " "));
}

std::string endpointText(const Endpoint& endpoint) {
    std::string out = endpoint.network ? endpoint.network->text() : "any";
    if (!endpoint.ports.empty()) {
        std::vector<std::string> ports;
        for (auto port : endpoint.ports) ports.push_back(std::to_string(port));
        out += " port " + listText(ports);
    }
    return out;
}

}  // namespace

std::string PfRule::text() const {
    std::string out = action == Action::block ? "block drop" : "pass";
    if (direction == Direction::in) out += " in";
    if (direction == Direction::out) out += " out";
    if (quick) out += " quick";
    if (interface) out += " on " + *interface;
    if (family == Family::inet) out += " inet";
    if (family == Family::inet6) out += " inet6";
    if (!protocols.empty()) {
        std::vector<std::string> names;
        for (auto p : protocols) names.emplace_back(protocolName(p));
        out += " proto " + listText(names);
    }
    if (from.isAny() && to.isAny()) {
        out += " all";
    } else {
        out += " from " + endpointText(from) + " to " + endpointText(to);
    }
    return out;
}

}  // namespace pf
