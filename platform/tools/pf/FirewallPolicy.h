#pragma once

// What the kill switch allows, and the rule text for it. The text always
// allows loopback, the tunnel interface and DHCP, plus the dialled server for
// the dialled protocol; with no server (or an address that is not an IP
// address) only loopback and the tunnel. Everything else is dropped.

#include <optional>
#include <string>
#include <string_view>

namespace pf {

struct FirewallPolicy {
    std::string serverAddress;   // empty when nothing was dialled
    std::string protocolSlug;    // "IPSEC", "IKEV", "TCP", "UDP", "WireGuard"
    std::string tunnelInterface = "tun*";
    int serverPort = 0;          // WireGuard: only this UDP port of the server; 0 for any
};

std::string buildRuleText(const FirewallPolicy& policy);

// The policy whose rule text this is, byte for byte, or nothing: the
// privileged side loads no other text.
std::optional<FirewallPolicy> killSwitchPolicy(std::string_view text);

}  // namespace pf
