#pragma once

// Composes what openvpn reports about a session (the >UPDOWN:ENV block and the
// PUSH_REPLY it logged) into one set of tunnel network settings. Only a fixed
// set of names is read, each within bounds; the rest of the environment is
// never kept. The routes are those openvpn keeps after the profile's
// pull-filter and route-nopull (it leaves out of the environment what they
// drop). openvpn, running with --route-noexec, reports no IPv4
// redirect-gateway at all, so that comes from the profile and the PUSH_REPLY,
// filtered as openvpn filters them.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "netext/PacketTunnelNetworkSettings.h"

namespace korvex {

class OpenVPNProfile;

class TunnelSettingsComposer final {
public:
    using Environment = std::map<std::string, std::string, std::less<>>;
    using Option = std::vector<std::string>;

    // What the profile itself says about the routing openvpn takes from the server.
    struct ProfileRouting {
        struct PullFilter {
            std::string action;  // accept, ignore or reject
            std::string text;    // matched against the beginning of each pushed option
        };
        std::vector<PullFilter> pullFilters;
        bool routeNoPull = false;
        // The profile's own redirect-gateway and redirect-private lines, in order.
        std::vector<Option> redirects;

        static ProfileRouting of(const OpenVPNProfile& profile);
    };

    // Bounds on what is read from the environment.
    static constexpr int MaximumRoutes = 1000;  // of each family
    static constexpr std::size_t MaximumValue = 512;
    enum class Admission { keep, ignore, refuse };
    // keep: a name the composer reads; ignore: any other; refuse: a name the
    // composer reads with a value too long, or a route beyond the bound.
    static Admission admit(std::string_view name, std::string_view value);

    // A log line carrying "PUSH_REPLY,..." remembers the pushed options (those
    // of a reply continued over several messages together).
    void notePushReply(std::string_view logText);
    void setProfileRouting(ProfileRouting routing) { profile_ = std::move(routing); }
    // The pushed options openvpn keeps after the profile's pull-filter and route-nopull.
    std::vector<Option> keptPushedOptions() const;

    netext::PacketTunnelNetworkSettings compose(const Environment& env) const;

private:
    struct Redirect {
        bool ipv4 = false;
        bool local = false;  // the server is on the local network: no route around the tunnel
        bool ipv6 = false;   // IPv6 too ("ipv6"): without an IPv6 address of its own, refused in the tunnel
    };
    Redirect redirect() const;

    std::vector<std::string> pushed_;
    bool pushContinues_ = false;
    ProfileRouting profile_;
};

}  // namespace korvex
