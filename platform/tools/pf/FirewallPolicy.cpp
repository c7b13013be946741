/*
 * Turns a policy into pf rule text and reads such text back. buildRuleText writes its lines in a
 * fixed order and stops early when the protocol or the server address is unusable.
 * killSwitchPolicy relies on that order: it picks values out by line and word position, then
 * rebuilds the text from them and accepts an exact match only. A change to the rules therefore
 * needs the reader's positions and size limit checked too.
 */
#include "pf/FirewallPolicy.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

namespace pf {

namespace {

// The canonical form and its family keyword, or nothing for a non-address.
std::optional<std::pair<std::string, const char*>> parseAddress(const std::string& text) {
    unsigned char bytes[16];
    char buffer[INET6_ADDRSTRLEN];
    if (inet_pton(AF_INET, text.c_str(), bytes) == 1) {
        // Printing the parsed bytes gives one spelling per address, so "FD00:0::1" becomes
        // "fd00::1", and no stray words reach the rules.
        inet_ntop(AF_INET, bytes, buffer, sizeof buffer);
        return std::pair<std::string, const char*>{buffer, "inet"};
    }
    if (inet_pton(AF_INET6, text.c_str(), bytes) == 1) {
        inet_ntop(AF_INET6, bytes, buffer, sizeof buffer);
        return std::pair<std::string, const char*>{buffer, "inet6"};
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string_view> tunnelPattern(std::string_view protocolSlug) {
    // Two protocols share this pattern, so it cannot tell them apart; the server's line does.
    if (protocolSlug == "UDP" || protocolSlug == "TCP") return "kvov*";
    if (protocolSlug == "WireGuard") return "kvwg*";
    if (protocolSlug == "IKEV" || protocolSlug == "IPSEC") return "ipsec*";
    return std::nullopt;
}

std::string buildRuleText(const FirewallPolicy& policy) {
    // In pf the last matching rule wins unless one says quick: this block is the default, and each
    // quick pass below ends the search.
    std::string text = "block drop all\n";
    text += "pass quick on lo all\n";
    auto tunnel = tunnelPattern(policy.protocolSlug);
    if (!tunnel) return text;
    text += fmt::format("pass quick on {} all\n", *tunnel);
    auto server = parseAddress(policy.serverAddress);
    if (!server) return text;
    // DHCP for IPv4 runs outside the tunnel. These two lines also put the server's line at index
    // 5, where killSwitchPolicy looks for it.
    text += "pass out quick inet proto udp from any port 68 to any port 67\n";
    text += "pass in quick inet proto udp from any port 67 to any port 68\n";
    auto [address, family] = *server;
    const auto& slug = policy.protocolSlug;
    if (slug == "WireGuard" && policy.serverPort > 0 && policy.serverPort <= 65535) {
        // A WireGuard port outside 1 to 65535 falls to the next branch, which opens every UDP port
        // of the server.
        text += fmt::format("pass out quick {} proto udp from any to {} port {}\n", family, address, policy.serverPort);
    } else if (slug == "UDP" || slug == "WireGuard") {
        text += fmt::format("pass out quick {} proto udp from any to {}\n", family, address);
    } else if (slug == "TCP") {
        text += fmt::format("pass out quick {} proto tcp from any to {}\n", family, address);
    } else {
        // Doubled braces are fmt's escape; the rule reads "{ 500 4500 }".
        text += fmt::format("pass out quick {} proto udp from any to {} port {{ 500 4500 }}\n",
                            family, address);
        text += fmt::format("pass out quick {} proto esp from any to {}\n", family, address);
    }
    return text;
}

std::optional<FirewallPolicy> killSwitchPolicy(std::string_view text) {
    // Longer than any text buildRuleText makes.
    if (text.size() > 2048) return std::nullopt;
    // The loop consumes text from the front, and the final comparison needs it intact.
    const std::string_view whole = text;
    std::vector<std::vector<std::string_view>> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        if (end == std::string_view::npos) return std::nullopt;
        std::vector<std::string_view> words;
        for (auto line = text.substr(0, end); !line.empty();) {
            auto blank = line.find(' ');
            // Two blanks in a row give an empty word, while one trailing blank leaves no trace
            // here; the comparison at the end refuses it.
            words.push_back(line.substr(0, blank));
            line = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
        }
        lines.push_back(std::move(words));
        text.remove_prefix(end + 1);
    }
    FirewallPolicy policy;
    // "pass quick on <tunnel> all", the third line, names the protocol's devices;
    // without it nothing but loopback passes.
    if (lines.size() >= 3) {
        // This check also covers the later read of word 3 in the UDP branch.
        if (lines[2].size() != 5) return std::nullopt;
        const auto tunnel = lines[2][3];
        // TCP and IPSEC are left out because their patterns equal those of UDP and IKEV.
        for (const char* slug : {"UDP", "WireGuard", "IKEV"})
            if (tunnelPattern(slug) == tunnel) policy.protocolSlug = slug;
        if (policy.protocolSlug.empty()) return std::nullopt;
    }
    // The server's line: "pass out quick <family> proto <p> from any to <address> [port ...]".
    if (lines.size() > 5) {
        // The builder makes two, three, six or seven lines, so a text of four or five skips this
        // block and fails the comparison.
        const auto& server = lines[5];
        auto to = std::find(server.begin(), server.end(), "to");
        if (to == server.end() || to + 1 == server.end()) return std::nullopt;
        policy.serverAddress = std::string(*(to + 1));
        auto proto = std::find(server.begin(), server.end(), "proto");
        std::string_view kind = proto != server.end() && proto + 1 != server.end() ? *(proto + 1) : "";
        auto port = std::find(server.begin(), server.end(), "port");
        if (port != server.end() && port + 1 != server.end() && *(port + 1) == "{") {
            // IKEv2 and IPSec write the same rules.
            policy.protocolSlug = "IKEV";
        } else if (kind == "udp" && port != server.end() && port + 1 != server.end()) {
            policy.protocolSlug = "WireGuard";
            auto digits = *(port + 1);
            // Five digits keep std::stoi in range. "70000" gets through, but the rebuilt rule then
            // has no port and differs.
            if (digits.empty() || digits.size() > 5 || digits.front() == '0' ||
                digits.find_first_not_of("0123456789") != std::string_view::npos)
                return std::nullopt;
            policy.serverPort = std::stoi(std::string(digits));
        } else if (kind == "udp") {
            // OpenVPN over UDP, or WireGuard to any port: the tunnel's devices tell.
            policy.protocolSlug = lines[2][3] == "kvwg*" ? "WireGuard" : "UDP";
        } else if (kind == "tcp") {
            policy.protocolSlug = "TCP";
        } else {
            return std::nullopt;
        }
    }
    // Only a text the builder itself makes from these values passes: every
    // line, word, address, port and interface name as it writes them.
    if (buildRuleText(policy) != whole) return std::nullopt;
    // The result builds the same text but may differ from the policy first used: IPSEC comes back
    // as IKEV.
    return policy;
}

}  // namespace pf
