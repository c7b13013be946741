#pragma once

// Profiles shaped like those real providers ship, around the keys of a server:
// the profile unit test reads them with made-up keys, the system test connects
// with the lab's.

#include <string>
#include <vector>

namespace korvex::testing {

struct ProviderKeys {
    std::string ca;           // PEM
    std::string tlsCrypt;     // an OpenVPN static key
    std::string cert, key;    // the client's, PEM
    std::string fingerprint;  // the server certificate's SHA-256, "AB:CD:..."
};

struct ProviderProfile {
    const char* what;
    std::string text;
};

inline std::vector<ProviderProfile> providerProfiles(const ProviderKeys& k) {
    const std::string ca = "<ca>\n" + k.ca + "</ca>\n";
    const std::string tlsCrypt = "<tls-crypt>\n" + k.tlsCrypt + "</tls-crypt>\n";
    return {
        {"a Linux download: scripts for the resolver, openvpn's own socket and data-path settings",
         "client\ndev tun\nproto udp\nremote vpn.example.com 1194\nresolv-retry infinite\nnobind\npersist-key\n"
         "persist-tun\nremote-cert-tls server\nfast-io\ndisable-dco\nsocket-flags TCP_NODELAY\nscript-security 2\n"
         "up /etc/openvpn/update-resolv-conf\ndown /etc/openvpn/update-resolv-conf\nauth-user-pass\nverb 3\n" + ca + tlsCrypt},
        {"openvpn 2.6's server without a CA: an inline fingerprint",
         "client\ndev tun\nnobind\nauth-user-pass\n<peer-fingerprint>\n" + k.fingerprint + "\n</peer-fingerprint>\n" + tlsCrypt},
        {"a fingerprint on one line", "client\ndev tun\nnobind\npeer-fingerprint " + k.fingerprint + "\n" + tlsCrypt},
        {"openvpn's example client profile with its keys inline",
         "##############################################\n# Sample client-side OpenVPN 2.6 config file #\n"
         "##############################################\nclient\ndev tun\n;dev-node MyTap\nproto udp\n"
         "remote my-server-1 1194\n;remote-random\nresolv-retry infinite\nnobind\n;user openvpn\n;group openvpn\n"
         "persist-key\npersist-tun\n;http-proxy-retry\n;mute-replay-warnings\n" + ca + "<cert>\n" + k.cert +
             "</cert>\n<key>\n" + k.key + "</key>\nremote-cert-tls server\n;tls-auth ta.key 1\n;cipher x\nverb 3\n;mute 20\n" +
             tlsCrypt},
        {"setenv opt for options of other clients, and values for scripts",
         "client\nsetenv opt block-outside-dns\nsetenv opt made-up-option 1\nsetenv CLIENT_CERT 0\nsetenv UV_ID 7\n"
         "auth-user-pass\n" + ca + tlsCrypt},
    };
}

// What openvpn hands to the environment root composes the tunnel from, were it passed.
inline std::string smuggledSettings() {
    return "setenv route_network_2 198.51.100.0\nsetenv route_netmask_2 255.255.255.0\nsetenv route_gateway_2 10.232.0.1\n"
           "setenv route_ipv6_network_1 fd00:66::/64\nsetenv ifconfig_ipv6_local fd00:66::2\nsetenv ifconfig_ipv6_netbits 64\n"
           "setenv dns_search_domain_1 smuggled.test\nsetenv foreign_option_9 \"dhcp-option DNS 192.0.2.53\"\n"
           "setenv opt setenv route_network_3 198.51.100.128\n";
}

}  // namespace korvex::testing
