/*
 * Turns openvpn's environment names and logged push replies into tunnel network settings. admit()
 * decides name by name what is worth keeping, notePushReply() gathers pushed options across log
 * lines, and compose() reads the kept environment by the same names. compose() also asks
 * redirect() for the default-route flags, which come from the profile and the pushed options
 * rather than the environment. The profile routing and the push reply therefore have to be noted
 * before compose() is called, or their redirects are missing from the result.
 */
#include "TunnelSettingsComposer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <sstream>
#include <vector>

#include "openvpn/OpenVPNProfile.h"

namespace korvex {
namespace {

using Env = TunnelSettingsComposer::Environment;

// A missing name and an empty value look the same to callers, which test only for empty.
std::string get(const Env& env, const std::string& key) {
    auto it = env.find(key);
    return it == env.end() ? std::string() : it->second;
}

// The whole text must be a number: "1500" gives 1500, while "1500x", an empty text or a value too
// big for int gives nothing.
std::optional<int> integer(std::string_view text) {
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Splits on any run of whitespace, so doubled blanks make no empty words and a blank text gives an
// empty list.
std::vector<std::string> words(std::string_view text) {
    std::istringstream in{std::string(text)};
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Keeps the order of first appearance, so a server listed twice stays at its earlier place.
void addUnique(std::vector<std::string>& list, const std::string& value) {
    if (!value.empty() && std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

// The number in a name such as route_network_12, written as openvpn writes it.
std::optional<int> indexIn(std::string_view digits) {
    // Six digits cannot overflow an int, and refusing a leading zero leaves "12" valid but "012"
    // not, since the lookups build their names with std::to_string.
    if (digits.empty() || digits.size() > 6 || digits.front() == '0') return std::nullopt;
    return integer(digits);
}

// The names read, with their bounds: prefix, highest index, and whether one
// past the bound refuses the block (a route left out would send its traffic
// elsewhere) or is merely not read.
struct Indexed {
    std::string_view prefix;
    int most;
    bool refuseBeyond;
};
// No prefix here begins another, so the first match in admit() is the only one. The bounds 64 and
// 16 are repeated in the loops of dnsFrom(); raise both together, or names are admitted and not
// read, or looked for and never admitted.
constexpr std::array indexedNames = {
    Indexed{"route_network_", TunnelSettingsComposer::MaximumRoutes, true},
    Indexed{"route_netmask_", TunnelSettingsComposer::MaximumRoutes, true},
    Indexed{"route_gateway_", TunnelSettingsComposer::MaximumRoutes, true},
    Indexed{"route_ipv6_network_", TunnelSettingsComposer::MaximumRoutes, true},
    Indexed{"route_ipv6_gateway_", TunnelSettingsComposer::MaximumRoutes, true},
    Indexed{"foreign_option_", 64, false},
    Indexed{"dns_search_domain_", 16, false},
};
// A name compose() starts to read must be added here or to the tables above, because admit()
// ignores what it does not find.
constexpr std::array plainNames = std::to_array<std::string_view>({
    "trusted_ip", "untrusted_ip", "tun_mtu", "ifconfig_local", "ifconfig_netmask", "ifconfig_remote",
    "route_vpn_gateway", "route_net_gateway", "ifconfig_ipv6_local", "ifconfig_ipv6_netbits", "ifconfig_ipv6_remote",
});

// dns_server_<n>_address_<m> and dns_server_<n>_resolve_domain_<m>.
bool dnsServerName(std::string_view name) {
    // Example: dns_server_2_address_3 leaves "2_address_3", which splits into server 2 and
    // "address_3", and 3 is within the 8 addresses allowed.
    constexpr std::string_view prefix = "dns_server_";
    if (!name.starts_with(prefix)) return false;
    name.remove_prefix(prefix.size());
    auto underscore = name.find('_');
    auto server = indexIn(name.substr(0, underscore));
    // The npos test has to come before the next remove_prefix: "dns_server_2" alone has a valid
    // server number but nothing after it.
    if (!server || *server > 8 || underscore == std::string_view::npos) return false;
    name.remove_prefix(underscore + 1);
    for (auto [kind, most] : {std::pair<std::string_view, int>{"address_", 8}, {"resolve_domain_", 16}})
        if (name.starts_with(kind)) {
            auto n = indexIn(name.substr(kind.size()));
            return n && *n <= most;
        }
    return false;
}

// Collects the numbered servers first and falls back to the older dhcp-option form only when they
// name no server. Gaps in the numbering are harmless, because addUnique() skips empty values.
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
    // Both forms may describe the same servers, so foreign_option_<n> is not read once a server is
    // known. Search domains found so far are kept either way.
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

// Example: route_network_1000 with a value of 512 characters is kept, 513 characters refuse it,
// route_network_1001 is refused for its index, and foreign_option_65 is merely ignored.
TunnelSettingsComposer::Admission TunnelSettingsComposer::admit(std::string_view name, std::string_view value) {
    auto read = [&] { return value.size() <= MaximumValue ? Admission::keep : Admission::refuse; };
    if (std::ranges::find(plainNames, name) != plainNames.end()) return read();
    if (dnsServerName(name)) return read();
    for (const auto& indexed : indexedNames) {
        if (!name.starts_with(indexed.prefix)) continue;
        auto n = indexIn(name.substr(indexed.prefix.size()));
        // A malformed index is ignored even for a route prefix; the refusal applies only to a
        // readable number past the bound.
        if (!n) return Admission::ignore;
        if (*n > indexed.most) return indexed.refuseBeyond ? Admission::refuse : Admission::ignore;
        return read();
    }
    return Admission::ignore;
}

// Copies the routing lines out of the accepted directives in profile order, which matters later:
// the first matching filter wins, and redirects add up in sequence.
TunnelSettingsComposer::ProfileRouting TunnelSettingsComposer::ProfileRouting::of(const OpenVPNProfile& profile) {
    ProfileRouting routing;
    for (const auto& d : profile.accepted()) {
        // The name is read from words[0], so a directive without words must be passed over first.
        if (d.isInline || d.words.empty()) continue;
        const auto& name = d.words[0];
        if (name == "route-nopull") routing.routeNoPull = true;
        else if (name == "pull-filter" && d.words.size() >= 3) routing.pullFilters.push_back({d.words[1], d.words[2]});
        else if (name == "redirect-gateway" || name == "redirect-private") routing.redirects.push_back(d.words);
    }
    return routing;
}

void TunnelSettingsComposer::notePushReply(std::string_view logText) {
    auto at = logText.find("PUSH_REPLY,");
    if (at == std::string_view::npos) return;
    // 11 is the length of "PUSH_REPLY,".
    auto reply = logText.substr(at + 11);
    if (auto quote = reply.find('\''); quote != std::string_view::npos) reply = reply.substr(0, quote);
    // A reply after a finished one starts anew; "push-continuation 2" says more follows.
    if (!pushContinues_) pushed_.clear();
    // Cleared for each message and set again only by its own continuation mark. The last part of a
    // long reply thus leaves it false, and the next reply starts with an empty list.
    pushContinues_ = false;
    while (!reply.empty()) {
        auto comma = reply.find(',');
        auto option = reply.substr(0, comma);
        reply = comma == std::string_view::npos ? std::string_view() : reply.substr(comma + 1);
        if (option == "push-continuation 2") pushContinues_ = true;
        // openvpn takes a few thousand options at most; a flood of them is not kept.
        if (pushed_.size() < 4 * MaximumRoutes && option.size() <= MaximumValue) pushed_.emplace_back(option);
    }
}

// Filters look at the raw option text before it is split into words, and route-nopull then looks
// at the first word only.
std::vector<TunnelSettingsComposer::Option> TunnelSettingsComposer::keptPushedOptions() const {
    // What route-nopull makes openvpn refuse from the server ("cannot be used in this context").
    constexpr auto routing = std::to_array<std::string_view>(
        {"route", "route-ipv6", "redirect-gateway", "redirect-private", "dhcp-option", "dns", "block-ipv6"});
    std::vector<Option> kept;
    for (const auto& text : pushed_) {
        // The first filter whose text begins the option decides; none, and it is kept.
        auto filter = std::ranges::find_if(profile_.pullFilters,
                                           [&](const auto& f) { return std::string_view(text).starts_with(f.text); });
        if (filter != profile_.pullFilters.end() && filter->action != "accept") continue;
        auto option = words(text);
        if (option.empty()) continue;
        // Whole words are compared, so route-nopull drops "route" and leaves "route-gateway".
        if (profile_.routeNoPull && std::ranges::find(routing, option[0]) != routing.end()) continue;
        kept.push_back(std::move(option));
    }
    return kept;
}

// openvpn adds up every redirect-gateway it reads, the profile's first; "!ipv4" takes the IPv4 part back.
TunnelSettingsComposer::Redirect TunnelSettingsComposer::redirect() const {
    Redirect result;
    // Flags only accumulate in result, except that "!ipv4" clears ipv4 and local. A profile line
    // "redirect-gateway def1" followed by a pushed "redirect-gateway ipv6 !ipv4" ends with ipv6
    // alone set.
    auto take = [&](const Option& option) {
        if (option.empty() || (option[0] != "redirect-gateway" && option[0] != "redirect-private")) return;
        // redirect-private changes no default route by itself, but its flags are still read below.
        if (option[0] == "redirect-gateway") result.ipv4 = true;
        for (std::size_t i = 1; i < option.size(); ++i) {
            if (option[i] == "local") result.local = true;
            else if (option[i] == "ipv6") result.ipv6 = true;
            else if (option[i] == "!ipv4") result.ipv4 = result.local = false;
        }
    };
    for (const auto& option : profile_.redirects) take(option);
    for (const auto& option : keptPushedOptions()) take(option);
    return result;
}

// The IPv4 and IPv6 parts are set only when openvpn reports a local address of that family, apart
// from the IPv6 redirect at the end.
netext::PacketTunnelNetworkSettings TunnelSettingsComposer::compose(const Env& env) const {
    netext::PacketTunnelNetworkSettings settings;
    settings.tunnelRemoteAddress = get(env, "trusted_ip");
    if (settings.tunnelRemoteAddress.empty()) settings.tunnelRemoteAddress = get(env, "untrusted_ip");
    // A missing or unreadable tun_mtu leaves the MTU unset.
    settings.mtu = integer(get(env, "tun_mtu"));

    const auto redirect = this->redirect();
    auto local = get(env, "ifconfig_local");
    if (!local.empty()) {
        netext::IPv4Settings v4;
        v4.addresses.push_back(local);
        auto mask = get(env, "ifconfig_netmask");
        auto peer = get(env, "ifconfig_remote");
        // Without a netmask the address stands alone, so the peer gets a host route of its own to
        // be reachable through the tunnel.
        v4.subnetMasks.push_back(mask.empty() ? "255.255.255.255" : mask);
        if (mask.empty() && !peer.empty()) v4.includedRoutes.push_back({peer, "255.255.255.255", ""});
        // The routes openvpn kept: those a pull-filter or route-nopull dropped are not in its environment.
        const auto vpnGateway = get(env, "route_vpn_gateway");
        const auto netGateway = get(env, "route_net_gateway");
        for (int n = 1; n <= MaximumRoutes; ++n) {
            auto network = get(env, "route_network_" + std::to_string(n));
            // Skips a gap in the numbering instead of stopping, so later routes are not lost.
            if (network.empty()) continue;
            auto netmask = get(env, "route_netmask_" + std::to_string(n));
            netext::IPv4Route route{network, netmask.empty() ? "255.255.255.255" : netmask,
                                    get(env, "route_gateway_" + std::to_string(n))};
            // "net_gateway": around the tunnel, through the machine's own gateway.
            bool around = !netGateway.empty() && route.gatewayAddress == netGateway && netGateway != vpnGateway;
            (around ? v4.excludedRoutes : v4.includedRoutes).push_back(std::move(route));
        }
        if (redirect.ipv4) {
            v4.includedRoutes.push_back({"0.0.0.0", "128.0.0.0", vpnGateway});
            v4.includedRoutes.push_back({"128.0.0.0", "128.0.0.0", vpnGateway});
            // The encrypted packets to the server must stay outside the tunnel, or they would be
            // routed back into it. An address with a colon is IPv6 and cannot go into an IPv4
            // route.
            if (!redirect.local && !settings.tunnelRemoteAddress.empty() &&
                settings.tunnelRemoteAddress.find(':') == std::string::npos)
                v4.excludedRoutes.push_back({settings.tunnelRemoteAddress, "255.255.255.255", ""});
        }
        settings.ipv4Settings = std::move(v4);
    }

    auto local6 = get(env, "ifconfig_ipv6_local");
    if (!local6.empty()) {
        netext::IPv6Settings v6;
        v6.addresses.push_back(local6);
        v6.networkPrefixLengths.push_back(integer(get(env, "ifconfig_ipv6_netbits")).value_or(128));
        for (int n = 1; n <= MaximumRoutes; ++n) {
            auto network = get(env, "route_ipv6_network_" + std::to_string(n));
            if (network.empty()) continue;
            auto slash = network.find('/');
            // "2001:db8::/32" becomes the address "2001:db8::" with prefix 32; without a slash the
            // whole text is the address and the prefix is 128, a single host.
            int prefix = slash == std::string::npos ? 128 : integer(network.substr(slash + 1)).value_or(128);
            v6.includedRoutes.push_back({network.substr(0, slash), prefix,
                                         get(env, "route_ipv6_gateway_" + std::to_string(n))});
        }
        settings.ipv6Settings = std::move(v6);
    } else if (redirect.ipv6) {
        // IPv6 goes into a tunnel that has no IPv6 address: refused there, never around it.
        settings.ipv6Settings = netext::IPv6Settings{{}, {}, {{"::", 0, ""}}, {}};
    }

    auto dns = dnsFrom(env);
    // Search or match domains without a server are dropped, leaving the DNS settings unset.
    if (!dns.servers.empty()) settings.dnsSettings = std::move(dns);
    return settings;
}

}  // namespace korvex
