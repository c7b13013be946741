#pragma once

// What the kill switch allows, and the rule text for it. The text always
// allows loopback; for a protocol of ours it allows that protocol's tunnel
// devices and DHCP, plus the dialled server for the dialled protocol. With no
// known protocol only loopback passes; with no server (or an address that is
// not an IP address) loopback and the tunnel. Everything else is dropped.

#include <optional>
#include <string>
#include <string_view>

namespace pf {

struct FirewallPolicy {
    std::string serverAddress;   // empty when nothing was dialled
    std::string protocolSlug;    // "IPSEC", "IKEV", "TCP", "UDP", "WireGuard"
    int serverPort = 0;          // WireGuard: only this UDP port of the server; 0 for any
};

// The devices a protocol's tunnels run on: "kvov*" for OpenVPN, "kvwg*" for
// WireGuard, "ipsec*" for IKE; nothing for any other protocol. The rules
// name no other device, so they never pass another program's tunnel.
std::optional<std::string_view> tunnelPattern(std::string_view protocolSlug);

std::string buildRuleText(const FirewallPolicy& policy);

// The policy whose rule text this is, byte for byte, or nothing: the
// privileged side loads no other text.
std::optional<FirewallPolicy> killSwitchPolicy(std::string_view text);

}  // namespace pf
