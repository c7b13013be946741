/*
 * Puts a tunnel's network settings on its device and takes them off again. apply() checks the
 * settings, removes what an earlier call added, then works through link, addresses, routes and
 * DNS; a failure after the link is up undoes the additions. A prefix-0 default goes into a routing
 * table of this process, reached through policy rules, so the machine's own default stays in
 * place. Bypass routes, such defaults and rules are also written to a record file, while device
 * addresses and routes are remembered in memory. One mutex covers apply() and clear(), and methods
 * ending in Locked expect it held.
 */
#include "NetworkSettingsApplier.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include <fmt/format.h>

#include "ResolverOriginal.h"
#include "foundation/Process.h"
#include "xpc/RuntimeDirectory.h"

namespace netext {
namespace {

foundation::Error settingsError(std::string_view what, const foundation::Error& cause) {
    foundation::Error error("NEVPNErrorDomain", 1, std::string(what) + ": " + cause.localizedDescription());
    error.withUnderlying(cause);
    return error;
}

// The IPv4 default through the tunnel: a route of prefix 0, or openvpn's def1 halves.
bool takesIPv4Default(const IPv4Settings& v4) {
    auto has = [&](const char* destination, int length) {
        return std::any_of(v4.includedRoutes.begin(), v4.includedRoutes.end(), [&](const auto& route) {
            return prefixLengthOfMask(route.destinationSubnetMask) == length &&
                   (length == 0 || route.destinationAddress == destination);
        });
    };
    return has("0.0.0.0", 0) || (has("0.0.0.0", 1) && has("128.0.0.0", 1));
}

foundation::Error refused(std::string what) {
    return foundation::Error("NEVPNErrorDomain", 1, "The tunnel's network settings were refused: " + what + ".");
}

// A name that passes holds no space or newline, so it cannot add a word or a line to the resolver
// file, and without a leading dash resolvectl does not read it as an option.
bool validDnsName(const std::string& text) {
    if (text.empty() || text.size() > 253 || text.front() == '-' || text.front() == '.') return false;
    for (unsigned char c : text)
        if (!(std::isalnum(c) || c == '.' || c == '-' || c == '_')) return false;
    return true;
}

// in6_addr is large enough for the result of either family. The longest dotted IPv4 address has 15
// characters, one less than INET_ADDRSTRLEN.
std::optional<int> familyOf(const std::string& text) {
    in6_addr bytes{};
    if (text.size() < INET_ADDRSTRLEN && ::inet_pton(AF_INET, text.c_str(), &bytes) == 1) return AF_INET;
    if (text.size() < INET6_ADDRSTRLEN && ::inet_pton(AF_INET6, text.c_str(), &bytes) == 1) return AF_INET6;
    return std::nullopt;
}

// The network of an address and prefix, host bits cleared, as the kernel takes a route's destination.
std::string networkOf(const std::string& address, int prefix) {
    in_addr bytes{};
    if (::inet_pton(AF_INET, address.c_str(), &bytes) != 1) return address;
    std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
    bytes.s_addr = htonl(ntohl(bytes.s_addr) & mask);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &bytes, text, sizeof(text));
    return text;
}

// Everything the settings name is checked before anything is applied: an
// engine's message is an attacker's until shown otherwise.
std::optional<foundation::Error> checked(const PacketTunnelNetworkSettings& settings) {
    using Applier = NetworkSettingsApplier;
    if (settings.mtu && (*settings.mtu < 68 || *settings.mtu > 65535)) return refused("the MTU is out of range");
    if (const auto& v4 = settings.ipv4Settings) {
        if (v4->addresses.size() > Applier::MaximumAddresses) return refused("too many addresses");
        if (v4->includedRoutes.size() + v4->excludedRoutes.size() > Applier::MaximumRoutes)
            return refused("too many routes");
        for (std::size_t i = 0; i < v4->addresses.size(); ++i) {
            if (familyOf(v4->addresses[i]) != AF_INET) return refused("an IPv4 address is not one");
            // A mask list shorter than the address list passes: apply() gives the remaining
            // addresses a single-host prefix. IPv6 prefix lengths work the same way.
            if (i < v4->subnetMasks.size() && !prefixLengthOfMask(v4->subnetMasks[i])) return refused("a subnet mask is not one");
        }
        for (const auto* list : {&v4->includedRoutes, &v4->excludedRoutes})
            for (const auto& route : *list)
                if (familyOf(route.destinationAddress) != AF_INET || !prefixLengthOfMask(route.destinationSubnetMask))
                    return refused("an IPv4 route is not one");
    }
    if (const auto& v6 = settings.ipv6Settings) {
        if (v6->addresses.size() > Applier::MaximumAddresses) return refused("too many addresses");
        if (v6->includedRoutes.size() + v6->excludedRoutes.size() > Applier::MaximumRoutes)
            return refused("too many routes");
        for (std::size_t i = 0; i < v6->addresses.size(); ++i) {
            if (familyOf(v6->addresses[i]) != AF_INET6) return refused("an IPv6 address is not one");
            if (i < v6->networkPrefixLengths.size() && (v6->networkPrefixLengths[i] < 0 || v6->networkPrefixLengths[i] > 128))
                return refused("an IPv6 prefix length is out of range");
        }
        for (const auto* list : {&v6->includedRoutes, &v6->excludedRoutes})
            for (const auto& route : *list)
                if (familyOf(route.destinationAddress) != AF_INET6 || route.destinationNetworkPrefixLength < 0 ||
                    route.destinationNetworkPrefixLength > 128)
                    return refused("an IPv6 route is not one");
    }
    if (const auto& dns = settings.dnsSettings) {
        if (dns->servers.size() > Applier::MaximumNameServers ||
            dns->searchDomains.size() + dns->matchDomains.size() > Applier::MaximumDomains)
            return refused("too many DNS settings");
        // Servers end up in the resolver file or in resolvectl's arguments, so only literal
        // addresses pass; a host name is refused.
        for (const auto& server : dns->servers)
            if (!familyOf(server)) return refused("a DNS server is not an address");
        for (const auto* list : {&dns->searchDomains, &dns->matchDomains})
            for (const auto& domain : *list)
                if (!validDnsName(domain)) return refused("a DNS domain is not a name");
    }
    return std::nullopt;
}

}  // namespace

NetworkSettingsApplier::Options NetworkSettingsApplier::defaultOptions() {
    Options options;
    if (const char* path = std::getenv("KORVEX_RESOLV_CONF"); path && *path) options.resolverFile = path;
    options.savedOriginalFile = (xpc::runtimeDirectory() / "resolver.original").string();
    options.routeRecordFile = routeRecordFile(xpc::runtimeDirectory(), ::getpid()).string();
    return options;
}

// The low 24 bits come from the pid, so tunnel processes running side by side get different
// tables: pid 4660 (0x1234) gives 0x4b001234. The same number is the mark in the rule that leads
// to the table.
std::uint32_t NetworkSettingsApplier::tunnelTable() {
    return 0x4b000000u | (static_cast<std::uint32_t>(::getpid()) & 0xffffffu);
}

NetworkSettingsApplier::NetworkSettingsApplier(Options options) : options_(std::move(options)) {}

NetworkSettingsApplier::~NetworkSettingsApplier() { clear(); }

// Both the tool and the runtime directory must be there; otherwise the resolver file is written
// directly. A lookup that fails counts as absent, as the error_code overloads do not throw.
bool NetworkSettingsApplier::usesResolved(const Options& options) {
    std::error_code ec;
    return std::filesystem::exists(options.resolvectlPath, ec) &&
           std::filesystem::is_directory(options.resolvedRuntimeDirectory, ec);
}

foundation::Expected<void> NetworkSettingsApplier::apply(const std::string& interfaceName,
                                                         const std::optional<PacketTunnelNetworkSettings>& settings) {
    std::lock_guard lock(mutex_);
    if (interfaceName.empty())
        return foundation::fail(foundation::Error("NEVPNErrorDomain", 1, "The tunnel has no device yet."));
    if (!isTunnelDevice(interfaceName))
        return foundation::fail(refused("the device " + interfaceName + " is not one this tunnel made"));
    // Judged before the removal below, so refused settings leave the present ones standing.
    if (settings)
        if (auto bad = checked(*settings)) return foundation::fail(*bad);
    // Additions are exclusive, so this tunnel's own earlier routes would collide with the new
    // ones. The removal still needs the old interface_ and index_, which are replaced only
    // afterwards.
    if (auto removed = removeLocked(); !removed) return removed;
    auto index = Netlink::interfaceIndex(interfaceName);
    if (!index) return foundation::fail(settingsError("Cannot find the tunnel device", index.error()));
    interface_ = interfaceName;
    index_ = *index;

    int mtu = settings && settings->mtu ? *settings->mtu : 0;
    // A TUN left down can stall openvpn's session, so the link goes up even when bare.
    if (auto up = netlink_.setLink(index_, true, mtu); !up) return foundation::fail(settingsError("Cannot bring the tunnel up", up.error()));
    if (!settings) return {};

    // An error of ErrorDomain passes unwrapped, so its RoutesInUse code reaches the caller; the
    // rest are wrapped with the step that failed.
    auto fail = [&](std::string_view what, const foundation::Error& e) {
        (void)removeLocked();
        if (e.domain == ErrorDomain) return foundation::fail(e);
        return foundation::fail(settingsError(what, e));
    };
    bool ipv4Default = false, ipv6Default = false, ipv6Refused = false;
    if (const auto& v4 = settings->ipv4Settings) {
        for (std::size_t i = 0; i < v4->addresses.size(); ++i) {
            // An address without a mask becomes a /32.
            auto prefix = prefixLengthOfMask(i < v4->subnetMasks.size() ? v4->subnetMasks[i] : "255.255.255.255");
            if (!prefix) return fail("Bad subnet mask", foundation::Error("NSPOSIXErrorDomain", EINVAL, "mask"));
            if (auto added = addDeviceAddress(v4->addresses[i], *prefix); !added) return fail("Cannot add an address", added.error());
        }
        // Only prefix 0 counts here. The two /1 halves are added as ordinary device routes, which
        // beat the machine's default by being more specific.
        const bool full = std::any_of(v4->includedRoutes.begin(), v4->includedRoutes.end(), [](const auto& route) {
            return prefixLengthOfMask(route.destinationSubnetMask) == 0;
        });
        std::vector<std::pair<std::string, int>> excluded;
        // Excluded routes come before the included ones: once the tunnel's routes stand, routeTo()
        // could answer with the tunnel's device, and no bypass would be made.
        for (const auto& route : v4->excludedRoutes) {
            auto prefix = prefixLengthOfMask(route.destinationSubnetMask);
            if (!prefix) continue;
            if (full) {
                excluded.emplace_back(route.destinationAddress, *prefix);
                continue;
            }
            auto via = netlink_.routeTo(route.destinationAddress);
            if (!via || via->interfaceIndex == index_) continue;
            Netlink::Route bypass{AF_INET, networkOf(route.destinationAddress, *prefix), *prefix, via->gateway,
                                  via->interfaceIndex, Netlink::korvexProtocol};
            if (auto added = addRecordedRoute(bypass); !added) return fail("Cannot add a bypass route", added.error());
        }
        for (const auto& route : v4->includedRoutes) {
            auto prefix = prefixLengthOfMask(route.destinationSubnetMask);
            if (!prefix) return fail("Bad route mask", foundation::Error("NSPOSIXErrorDomain", EINVAL, "mask"));
            // The default is added below, to the tunnel's own table instead of the main one.
            if (*prefix == 0) continue;
            // The TUN is point-to-point: routes name the device, not a gateway.
            Netlink::Route r{AF_INET, networkOf(route.destinationAddress, *prefix), *prefix, "", index_,
                             Netlink::korvexProtocol};
            if (auto added = addDeviceRoute(r); !added) return fail("Cannot add a route", added.error());
        }
        if (full) {
            if (auto routed = routeDefaultThroughTunnel(AF_INET, excluded); !routed)
                return fail("Cannot route the default through the tunnel", routed.error());
        }
        // Wider than full: the two halves take the default as well, which matters for IPv6 further
        // down.
        ipv4Default = takesIPv4Default(*v4);
    }
    if (const auto& v6 = settings->ipv6Settings) {
        for (std::size_t i = 0; i < v6->addresses.size(); ++i) {
            int prefix = i < v6->networkPrefixLengths.size() ? v6->networkPrefixLengths[i] : 128;
            if (auto added = addDeviceAddress(v6->addresses[i], prefix); !added) return fail("Cannot add an address", added.error());
        }
        bool full = false;
        for (const auto& route : v6->includedRoutes) {
            if (route.destinationNetworkPrefixLength == 0) {
                full = true;
                continue;
            }
            Netlink::Route r{AF_INET6, route.destinationAddress, route.destinationNetworkPrefixLength, "", index_,
                             Netlink::korvexProtocol};
            if (auto added = addDeviceRoute(r); !added) return fail("Cannot add a route", added.error());
        }
        // Without an address of its own the tunnel cannot carry IPv6: its default refuses it instead.
        if (full && !v6->addresses.empty()) {
            std::vector<std::pair<std::string, int>> excluded;
            for (const auto& route : v6->excludedRoutes)
                excluded.emplace_back(route.destinationAddress, route.destinationNetworkPrefixLength);
            if (auto routed = routeDefaultThroughTunnel(AF_INET6, excluded); !routed)
                return fail("Cannot route the default through the tunnel", routed.error());
            ipv6Default = true;
        } else if (full) {
            ipv6Refused = true;
        }
    }
    // IPv6 never goes around a tunnel that takes the IPv4 default.
    if ((ipv4Default || ipv6Refused) && !ipv6Default) {
        if (auto refused = refuseIPv6Default(settings->tunnelRemoteAddress); !refused)
            return fail("Cannot keep IPv6 from going around the tunnel", refused.error());
    }
    if (settings->dnsSettings && !settings->dnsSettings->servers.empty()) {
        if (auto dns = applyDnsLocked(interfaceName, *settings->dnsSettings); !dns) return fail("Cannot set DNS", dns.error());
    }
    return {};
}

namespace {

// Written before it exists: a record of a route that never came is harmless, a route without one is not.
template <class Item, class Add>
foundation::Expected<void> recordThenAdd(const RouteRecord& record, std::vector<Item>& list, const std::string& file,
                                         const Item& item, Add add) {
    list.push_back(item);
    if (!file.empty()) (void)writeRouteRecord(file, record);
    auto added = add(item);
    // A refused entry must not stay: with EEXIST the route or rule belongs to someone else, and
    // undoing the record would go after theirs.
    if (!added) list.pop_back();
    return added;
}

}  // namespace

foundation::Expected<void> NetworkSettingsApplier::addRecordedRoute(const Netlink::Route& route) {
    auto added = recordThenAdd(added_, added_.routes, options_.routeRecordFile, route,
                               [this](const Netlink::Route& r) { return netlink_.addRoute(r); });
    if (!added && added.error().code == EEXIST) return foundation::fail(routeInUse(route));
    return added;
}

foundation::Expected<void> NetworkSettingsApplier::addRecordedRule(const Netlink::Rule& rule) {
    auto added = recordThenAdd(added_, added_.rules, options_.routeRecordFile, rule,
                               [this](const Netlink::Rule& r) { return netlink_.addRule(r); });
    // Rules of that priority are the tunnels' own: another full tunnel holds them.
    if (!added && added.error().code == EEXIST) return foundation::fail(inUse("this computer's default route", true));
    return added;
}

foundation::Expected<void> NetworkSettingsApplier::addDeviceAddress(const std::string& address, int prefix) {
    auto added = netlink_.addAddress(index_, address, prefix);
    // Remembered only once added, so removal does not touch an address that was there before. The
    // record file is not needed, as Linux drops a device's addresses together with the device.
    if (added) deviceAddresses_.emplace_back(address, prefix);
    else if (added.error().code == EEXIST) return foundation::fail(inUse(address + "/" + std::to_string(prefix), false));
    return added;
}

foundation::Expected<void> NetworkSettingsApplier::addDeviceRoute(const Netlink::Route& route) {
    auto added = netlink_.addRoute(route);
    if (added) deviceRoutes_.push_back(route);
    else if (added.error().code == EEXIST) return foundation::fail(routeInUse(route));
    return added;
}

foundation::Error NetworkSettingsApplier::inUse(const std::string& what, bool tunnels) const {
    return foundation::Error(std::string(ErrorDomain), RoutesInUse,
                             tunnels ? "Another VPN connection on this computer already routes " + what + "."
                                     : "This computer already has " + what + " that the tunnel needs.");
}

// Whose route stands in the way: another tunnel's (ours by its mark) or the machine's own.
foundation::Error NetworkSettingsApplier::routeInUse(const Netlink::Route& route) {
    bool tunnel = false;
    // If the routes cannot be listed, the one in the way is reported as the machine's own. Of
    // several matches, one with our protocol number is enough to name a tunnel.
    if (auto all = netlink_.routes(route.family))
        for (const auto& r : *all)
            if (r.destination == route.destination && r.prefixLength == route.prefixLength && r.table == route.table)
                tunnel = tunnel || r.protocol == Netlink::korvexProtocol;
    auto what = route.destination + "/" + std::to_string(route.prefixLength);
    return inUse(tunnel ? what : "a route to " + what, tunnel);
}

// For pid 4242, kvov4242-0 and kvwg4242-12 are accepted, while kvov4243-0 has another pid and
// kvov4242-1234567 too many digits. The dash ends the pid, so pid 42 does not claim the devices of
// pid 4242.
bool NetworkSettingsApplier::isTunnelDevice(std::string_view name) {
    auto digitsOnly = [](std::string_view s) {
        return !s.empty() && s.size() <= 6 && s.find_first_not_of("0123456789") == std::string_view::npos;
    };
    const auto pid = std::to_string(::getpid());
    for (std::string_view prefix : {"kvov", "kvwg"}) {
        auto own = std::string(prefix) + pid + "-";
        if (name.starts_with(own)) return digitsOnly(name.substr(own.size()));
    }
    // charon's user-space IPsec names its TUN so; only DNS goes there.
    return name.starts_with("ipsec") && digitsOnly(name.substr(5));
}

// Uses the same table and rules as a real default, but with an unreachable route in the table. A
// server address that is not IPv6 does not parse here and adds no exclusion.
foundation::Expected<void> NetworkSettingsApplier::refuseIPv6Default(const std::string& remoteAddress) {
    std::vector<std::pair<std::string, int>> excluded;
    in6_addr remote{};
    // The tunnel's own packets to an IPv6 server still leave by the machine's routes.
    if (::inet_pton(AF_INET6, remoteAddress.c_str(), &remote) == 1) excluded.emplace_back(remoteAddress, 128);
    return routeDefaultThroughTunnel(AF_INET6, excluded, true);
}

// The order matters: the table gets its default first, then come the exceptions, and the rule that
// sends traffic to the table is added last, so no packet is led there before the rest stands. A
// failure midway returns at once; what was added by then is in added_, and apply() removes it.
foundation::Expected<void> NetworkSettingsApplier::routeDefaultThroughTunnel(
    int family, const std::vector<std::pair<std::string, int>>& excluded, bool refused) {
    const auto table = tunnelTable();
    const std::string any = family == AF_INET ? "0.0.0.0" : "::";
    Netlink::Route tunnelDefault{family, any, 0, "", refused ? 0 : index_, Netlink::korvexProtocol, table, refused};
    if (auto added = addRecordedRoute(tunnelDefault); !added) return added;
    for (const auto& [address, prefix] : excluded) {
        // Looks up the main table whole, its default included, so an excluded destination leaves
        // by the machine's own routes.
        Netlink::Rule around{family, ExcludedRulePriority, RT_TABLE_MAIN, address, prefix};
        if (auto added = addRecordedRule(around); !added) return added;
    }
    const Netlink::Rule mainWithoutDefault{.family = family, .priority = MainRulePriority, .table = RT_TABLE_MAIN,
                                           .suppressPrefixLength = 0};
    if (auto added = addRecordedRule(mainWithoutDefault); !added) return added;
    // Inverted, so it matches packets that do not carry the mark; those marked with the table's
    // number pass it by.
    const Netlink::Rule throughTunnel{
        .family = family, .priority = TunnelRulePriority, .table = table, .fwmark = table, .invert = true};
    return addRecordedRule(throughTunnel);
}

// Only what this applier added goes, each by name: the device's own addresses
// and routes stay, and nothing is ever flushed.
foundation::Expected<void> NetworkSettingsApplier::removeLocked() {
    // Comes first, while interface_ still names the device the DNS settings were given to.
    removeDnsLocked();
    {
        // The record file is rewritten only after the undo, so if the process dies in between, the
        // file still names what may be left.
        added_.undo(netlink_);
        added_ = {};
        if (!options_.routeRecordFile.empty()) (void)writeRouteRecord(options_.routeRecordFile, added_);
    }
    auto routes = std::exchange(deviceRoutes_, {});
    auto addresses = std::exchange(deviceAddresses_, {});
    if (index_ == 0) return {};
    auto still = Netlink::interfaceIndex(interface_);
    // The name may be gone or belong to a new device by now, and the remembered entries are not
    // that one's. Those of a device that is gone went with it.
    if (!still || *still != index_) {
        index_ = 0;
        return {};
    }
    // A route that cannot be deleted is passed over, but an address that cannot ends the removal
    // with its error, which also keeps apply() from going on.
    for (const auto& route : routes) (void)netlink_.deleteRoute(route);
    for (const auto& [address, prefix] : addresses)
        if (auto deleted = netlink_.deleteAddress(index_, address, prefix); !deleted) return deleted;
    return {};
}

foundation::Expected<void> NetworkSettingsApplier::applyDnsLocked(const std::string& interfaceName, const DNSSettings& dns) {
    if (usesResolved(options_)) {
        std::vector<std::string> servers = {"dns", interfaceName};
        servers.insert(servers.end(), dns.servers.begin(), dns.servers.end());
        std::vector<std::string> domains = {"domain", interfaceName};
        // In resolvectl a leading ~ makes a domain steer queries without being searched. Match
        // domain corp.example and search domain lab.example give "~corp.example lab.example"; with
        // no match domains "~." is added, which covers all names.
        for (const auto& d : dns.matchDomains) domains.push_back("~" + d);
        domains.insert(domains.end(), dns.searchDomains.begin(), dns.searchDomains.end());
        if (dns.matchDomains.empty()) domains.push_back("~.");
        for (const auto& args : {servers, domains}) {
            auto result = foundation::Process::run(options_.resolvectlPath, args, {}, std::chrono::seconds(5));
            if (!result) return foundation::fail(result.error());
            if (result->status != 0)
                return foundation::fail(foundation::Error("NEVPNErrorDomain", result->status, "resolvectl refused the DNS settings."));
        }
        resolvedConfigured_ = true;
        return {};
    }

    // The original is read only while this applier has no file of its own in place. A file with
    // the marker is a tunnel's, so the original comes from the saved copy; if there is none,
    // nothing is put back later.
    if (!writtenResolverFile_) {
        auto current = ResolverOriginal::readFile(options_.resolverFile).value_or("");
        if (!ResolverOriginal::isTunnelWritten(current)) savedResolverFile_ = std::move(current);
        else if (!options_.savedOriginalFile.empty())
            savedResolverFile_ = ResolverOriginal::readFile(options_.savedOriginalFile);
    }
    // The pid tells this tunnel's file from another's.
    std::string content = fmt::format("{} {}; restored when it stops\n", ResolverOriginal::writtenMarker, ::getpid());
    for (const auto& server : dns.servers) content += "nameserver " + server + "\n";
    if (!dns.searchDomains.empty()) {
        content += "search";
        for (const auto& d : dns.searchDomains) content += " " + d;
        content += "\n";
    }
    auto written = ResolverOriginal::writeInPlace(options_.resolverFile, content);
    // Kept word for word, for removeDnsLocked() to compare with the file.
    if (written) writtenResolverFile_ = std::move(content);
    return written;
}

void NetworkSettingsApplier::removeDnsLocked() {
    if (resolvedConfigured_) {
        (void)foundation::Process::run(options_.resolvectlPath, {"revert", interface_}, {}, std::chrono::seconds(5));
        resolvedConfigured_ = false;
    }
    // The original goes back only while the file is exactly what this tunnel wrote. If something
    // else has changed it since, it is left as it is.
    if (writtenResolverFile_ && savedResolverFile_ &&
        ResolverOriginal::readFile(options_.resolverFile) == writtenResolverFile_)
        (void)ResolverOriginal::writeInPlace(options_.resolverFile, *savedResolverFile_);
    savedResolverFile_.reset();
    writtenResolverFile_.reset();
}

// The destructor comes through here as well. The removal empties the lists and the index is set to
// 0, so a repeated call finds no device entries to delete.
void NetworkSettingsApplier::clear() {
    std::lock_guard lock(mutex_);
    (void)removeLocked();
    index_ = 0;
    interface_.clear();
}

}  // namespace netext
