#include "pf/FirewallPolicy.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <optional>

namespace pf {

namespace {

// The canonical form and its family keyword, or nothing for a non-address.
std::optional<std::pair<std::string, const char*>> parseAddress(const std::string& text) {
    unsigned char bytes[16];
    char buffer[INET6_ADDRSTRLEN];
    if (inet_pton(AF_INET, text.c_str(), bytes) == 1) {
        inet_ntop(AF_INET, bytes, buffer, sizeof buffer);
        return std::pair<std::string, const char*>{buffer, "inet"};
    }
    if (inet_pton(AF_INET6, text.c_str(), bytes) == 1) {
        inet_ntop(AF_INET6, bytes, buffer, sizeof buffer);
        return std::pair<std::string, const char*>{buffer, "inet6"};
    }
    return std::nullopt;
}

bool validInterface(const std::string& name) {
    std::string_view stem = name;
    if (!stem.empty() && stem.back() == '*') stem.remove_suffix(1);
    if (stem.empty() || stem.size() > 15) return false;
    for (char c : stem)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.')
            return false;
    return true;
}

}  // namespace

std::string buildRuleText(const FirewallPolicy& policy) {
    std::string tunnel = validInterface(policy.tunnelInterface) ? policy.tunnelInterface : "tun*";
    std::string text = "block drop all\n";
    text += "pass quick on lo all\n";
    text += fmt::format("pass quick on {} all\n", tunnel);
    auto server = parseAddress(policy.serverAddress);
    if (!server) return text;
    text += "pass out quick inet proto udp from any port 68 to any port 67\n";
    text += "pass in quick inet proto udp from any port 67 to any port 68\n";
    auto [address, family] = *server;
    const auto& slug = policy.protocolSlug;
    if (slug == "WireGuard" && policy.serverPort > 0 && policy.serverPort <= 65535) {
        text += fmt::format("pass out quick {} proto udp from any to {} port {}\n", family, address, policy.serverPort);
    } else if (slug == "UDP" || slug == "WireGuard") {
        text += fmt::format("pass out quick {} proto udp from any to {}\n", family, address);
    } else if (slug == "TCP") {
        text += fmt::format("pass out quick {} proto tcp from any to {}\n", family, address);
    } else if (slug == "IKEV" || slug == "IPSEC") {
        text += fmt::format("pass out quick {} proto udp from any to {} port {{ 500 4500 }}\n",
                            family, address);
        text += fmt::format("pass out quick {} proto esp from any to {}\n", family, address);
    } else {
        text += fmt::format("pass out quick {} from any to {}\n", family, address);
    }
    return text;
}

}  // namespace pf
