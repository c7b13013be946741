#pragma once

// Applies a tunnel's network settings to its TUN device for real: link up and
// MTU, addresses and routes through netlink, DNS through resolvectl when
// systemd-resolved runs, else the resolver file (its path configurable).
// Applying new settings first removes what the previous ones added; none, or
// empty settings, leave the device bare. clear() undoes everything. The
// resolver file is put back only while it still holds what this tunnel wrote;
// when another tunnel's file is found, the service's saved original stands in.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Netlink.h"
#include "PacketTunnelNetworkSettings.h"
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
    };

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
    foundation::Expected<void> applyDnsLocked(const std::string& interfaceName, const DNSSettings& dns);
    void removeDnsLocked();

    Options options_;
    std::mutex mutex_;
    Netlink netlink_;
    std::string interface_;
    int index_ = 0;
    std::vector<Netlink::Route> bypassRoutes_;
    std::optional<std::string> savedResolverFile_;
    std::optional<std::string> writtenResolverFile_;
    bool resolvedConfigured_ = false;
};

}  // namespace netext
