#include "TunnelSettingsComposer.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <sstream>
#include <vector>

namespace korvex {
namespace {

using Env = TunnelSettingsComposer::Environment;

std::string get(const Env& env, const std::string& key) {
    auto it = env.find(key);
    return it == env.end() ? std::string() : it->second;
}

std::optional<int> integer(std::string_view text) {
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::vector<std::string> words(std::string_view text) {
    std::istringstream in{std::string(text)};
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

void addUnique(std::vector<std::string>& list, const std::string& value) {
    if (!value.empty() && std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

netext::DNSSettings dnsFrom(const Env& env) {
    netext::DNSSettings dns;
    // openvpn 2.6 numbers its --dns servers from 1 and rewrites dhcp-option from them.
    for (int server = 1; server <= 8; ++server) {
        auto prefix = "dns_server_" + std::to_string(server);
        for (int n = 1; n <= 8; ++n) addUnique(dns.servers, get(env, prefix + "_address_" + std::to_string(n)));
        for (int n = 1; n <= 16; ++n)
            addUnique(dns.matchDomains, get(env, prefix + "_resolve_domain_" + std::to_string(n)));
    }
    for (int n = 1; n <= 16; ++n) addUnique(dns.searchDomains, get(env, "dns_search_domain_" + std::to_string(n)));
    if (!dns.servers.empty()) return dns;

    for (int n = 1; n <= 64; ++n) {
        auto option = words(get(env, "foreign_option_" + std::to_string(n)));
        if (option.size() != 3 || option[0] != "dhcp-option") continue;
        if (option[1] == "DNS" || option[1] == "DNS6") addUnique(dns.servers, option[2]);
        else if (option[1] == "DOMAIN" || option[1] == "DOMAIN-SEARCH") addUnique(dns.searchDomains, option[2]);
    }
    return dns;
}

}  // namespace

void TunnelSettingsComposer::notePushReply(std::string_view logText) {
    auto at = logText.find("PUSH_REPLY,");
    if (at == std::string_view::npos) return;
    auto reply = logText.substr(at);
    if (auto quote = reply.find('\''); quote != std::string_view::npos) reply = reply.substr(0, quote);
    pushReply_ = std::string(reply);
}

bool TunnelSettingsComposer::redirectsIPv6() const {
    std::string_view rest = pushReply_;
    while (!rest.empty()) {
        auto comma = rest.find(',');
        auto option = words(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (!option.empty() && option[0] == "redirect-gateway" && std::find(option.begin(), option.end(), "ipv6") != option.end())
            return true;
    }
    return false;
}

bool TunnelSettingsComposer::redirectsGateway() const {
    if (profileRedirects_) return true;
    std::string_view rest = pushReply_;
    while (!rest.empty()) {
        auto comma = rest.find(',');
        auto option = words(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (option.empty() || (option[0] != "redirect-gateway" && option[0] != "redirect-private")) continue;
        bool ipv6Only = std::find(option.begin(), option.end(), "!ipv4") != option.end();
        if (option[0] == "redirect-gateway" && !ipv6Only) return true;
    }
    return false;
}

netext::PacketTunnelNetworkSettings TunnelSettingsComposer::compose(const Env& env) const {
    netext::PacketTunnelNetworkSettings settings;
    settings.tunnelRemoteAddress = get(env, "trusted_ip");
    if (settings.tunnelRemoteAddress.empty()) settings.tunnelRemoteAddress = get(env, "untrusted_ip");
    settings.mtu = integer(get(env, "tun_mtu"));

    auto local = get(env, "ifconfig_local");
    if (!local.empty()) {
        netext::IPv4Settings v4;
        v4.addresses.push_back(local);
        auto mask = get(env, "ifconfig_netmask");
        auto peer = get(env, "ifconfig_remote");
        v4.subnetMasks.push_back(mask.empty() ? "255.255.255.255" : mask);
        if (mask.empty() && !peer.empty()) v4.includedRoutes.push_back({peer, "255.255.255.255", ""});
        for (int n = 1;; ++n) {
            auto network = get(env, "route_network_" + std::to_string(n));
            if (network.empty()) break;
            auto mask = get(env, "route_netmask_" + std::to_string(n));
            auto via = get(env, "route_gateway_" + std::to_string(n));
            // A route through the network's own gateway (net_gateway) stays outside the tunnel.
            if (!via.empty() && via == get(env, "route_net_gateway") && via != get(env, "route_vpn_gateway"))
                v4.excludedRoutes.push_back({network, mask, ""});
            else
                v4.includedRoutes.push_back({network, mask, via});
        }
        if (redirectsGateway()) {
            auto gateway = get(env, "route_vpn_gateway");
            v4.includedRoutes.push_back({"0.0.0.0", "128.0.0.0", gateway});
            v4.includedRoutes.push_back({"128.0.0.0", "128.0.0.0", gateway});
            if (!settings.tunnelRemoteAddress.empty() && settings.tunnelRemoteAddress.find(':') == std::string::npos)
                v4.excludedRoutes.push_back({settings.tunnelRemoteAddress, "255.255.255.255", ""});
        }
        settings.ipv4Settings = std::move(v4);
    }

    auto local6 = get(env, "ifconfig_ipv6_local");
    if (!local6.empty()) {
        netext::IPv6Settings v6;
        v6.addresses.push_back(local6);
        v6.networkPrefixLengths.push_back(integer(get(env, "ifconfig_ipv6_netbits")).value_or(128));
        for (int n = 1;; ++n) {
            auto network = get(env, "route_ipv6_network_" + std::to_string(n));
            if (network.empty()) break;
            auto slash = network.find('/');
            int prefix = slash == std::string::npos ? 128 : integer(network.substr(slash + 1)).value_or(128);
            v6.includedRoutes.push_back({network.substr(0, slash), prefix,
                                         get(env, "route_ipv6_gateway_" + std::to_string(n))});
        }
        settings.ipv6Settings = std::move(v6);
    } else if (redirectsIPv6()) {
        // IPv6 goes into a tunnel that has no IPv6 address: refused there, never around it.
        settings.ipv6Settings = netext::IPv6Settings{{}, {}, {{"::", 0, ""}}, {}};
    }

    auto dns = dnsFrom(env);
    if (!dns.servers.empty()) settings.dnsSettings = std::move(dns);
    return settings;
}

}  // namespace korvex
