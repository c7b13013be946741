#pragma once

// Composes what openvpn reports about a session (the >UPDOWN:ENV block and the
// PUSH_REPLY it logged) into one set of tunnel network settings. openvpn
// leaves the IPv4 redirect-gateway out of the environment, so that comes from
// the PUSH_REPLY or the profile.

#include <map>
#include <string>
#include <string_view>

#include "netext/PacketTunnelNetworkSettings.h"

namespace korvex {

class TunnelSettingsComposer final {
public:
    using Environment = std::map<std::string, std::string, std::less<>>;

    // A log line carrying "PUSH_REPLY,..." remembers the pushed options.
    void notePushReply(std::string_view logText);
    void setProfileRedirectsGateway(bool redirects) { profileRedirects_ = redirects; }

    netext::PacketTunnelNetworkSettings compose(const Environment& env) const;

private:
    bool redirectsGateway() const;
    bool redirectsIPv6() const;
    std::string pushReply_;
    bool profileRedirects_ = false;
};

}  // namespace korvex
