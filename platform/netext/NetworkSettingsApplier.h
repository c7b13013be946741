#pragma once

// Applies a tunnel's network settings to its TUN device for real: link up and
// MTU, addresses and routes through netlink, DNS through resolvectl when
// systemd-resolved runs, else the resolver file (its path configurable).
// Applying new settings first removes what the previous ones added; none, or
// empty settings, leave the device bare. clear() undoes everything this
// applier added, one by one, and nothing else. Only a device of this tunnel is
// touched, and settings are checked whole (addresses, masks, counts, names)
// before any is applied.
// A default route (prefix 0) never replaces the machine's own: it goes into
// the tunnel's own table, beside main, chosen by policy rules: excluded routes
// look main up, main's routes other than its default come next, and all that
// does not carry the tunnel's mark takes the tunnel's table. A tunnel that
// takes the IPv4 default but carries no IPv6 default of its own gets an
// unreachable IPv6 default in that table, so IPv6 never leaves beside it. What lives
// outside the device is written to a record the service undoes for a killed
// tunnel. The
// resolver file is put back only while it still holds what this tunnel wrote;
// when another tunnel's file is found, the service's saved original stands in.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Netlink.h"
#include "PacketTunnelNetworkSettings.h"
#include "RouteRecord.h"
#include "foundation/Error.h"

namespace netext {

class NetworkSettingsApplier final {
public:
    struct Options {
        std::string resolverFile = "/etc/resolv.conf";
        std::string resolvectlPath = "/usr/bin/resolvectl";
        std::string resolvedRuntimeDirectory = "/run/systemd/resolve";
        // Where the network-extension service keeps the resolver's original.
        std::string savedOriginalFile;
        // Where what this tunnel added outside its device is written down; none when empty.
        std::string routeRecordFile;
    };

    // What a refusal because another tunnel (or the machine) holds the routes carries.
    static constexpr std::string_view ErrorDomain = "KorvexNetworkSettingsErrorDomain";
    static constexpr int RoutesInUse = 1;
    // Bounds on what one set of settings may ask for.
    static constexpr std::size_t MaximumAddresses = 4;
    static constexpr std::size_t MaximumRoutes = 1024;
    static constexpr std::size_t MaximumNameServers = 16;
    static constexpr std::size_t MaximumDomains = 64;
    // The devices this process made (kvov<pid>-<n>, kvwg<pid>-<n>) and charon's ipsec<n>.
    static bool isTunnelDevice(std::string_view name);

    // The rules' order: around the tunnel, main without its default, the tunnel's table.
    static constexpr std::uint32_t ExcludedRulePriority = 5300;
    static constexpr std::uint32_t MainRulePriority = 5301;
    static constexpr std::uint32_t TunnelRulePriority = 5302;
    // This process's routing table and the mark that keeps an engine's own
    // packets out of it; unique on the machine, as the pid is.
    static std::uint32_t tunnelTable();

    // KORVEX_RESOLV_CONF names the resolver file when set; the saved original
    // sits in the runtime folder.
    static Options defaultOptions();
    static bool usesResolved(const Options& options);

    explicit NetworkSettingsApplier(Options options = defaultOptions());
    ~NetworkSettingsApplier();
    NetworkSettingsApplier(const NetworkSettingsApplier&) = delete;
    NetworkSettingsApplier& operator=(const NetworkSettingsApplier&) = delete;

    foundation::Expected<void> apply(const std::string& interfaceName,
                                     const std::optional<PacketTunnelNetworkSettings>& settings);
    void clear();

private:
    foundation::Expected<void> removeLocked();
    foundation::Expected<void> addRecordedRoute(const Netlink::Route& route);
    foundation::Expected<void> addRecordedRule(const Netlink::Rule& rule);
    foundation::Expected<void> addDeviceAddress(const std::string& address, int prefix);
    foundation::Expected<void> addDeviceRoute(const Netlink::Route& route);
    foundation::Error inUse(const std::string& what, bool tunnels) const;
    foundation::Error routeInUse(const Netlink::Route& route);
    // The tunnel's table takes the default route of the family; excluded prefixes look main up.
    // A refused default sends nothing anywhere: the sender hears the network is unreachable.
    foundation::Expected<void> routeDefaultThroughTunnel(int family, const std::vector<std::pair<std::string, int>>& excluded,
                                                         bool refused = false);
    foundation::Expected<void> refuseIPv6Default(const std::string& remoteAddress);
    foundation::Expected<void> applyDnsLocked(const std::string& interfaceName, const DNSSettings& dns);
    void removeDnsLocked();

    Options options_;
    std::mutex mutex_;
    Netlink netlink_;
    std::string interface_;
    int index_ = 0;
    RouteRecord added_;
    // On the device: removed one by one, never by flushing the device.
    std::vector<Netlink::Route> deviceRoutes_;
    std::vector<std::pair<std::string, int>> deviceAddresses_;
    std::optional<std::string> savedResolverFile_;
    std::optional<std::string> writtenResolverFile_;
    bool resolvedConfigured_ = false;
};

}  // namespace netext
