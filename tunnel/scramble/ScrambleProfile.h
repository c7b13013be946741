#pragma once

// The profile as openvpn 2.6 gets it when a scramble is on: the scramble
// lines go, and each server line (or the web proxy line) points at a
// loopback relay port, while the relay dials the real endpoint.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ProfileLexer.h"
#include "ScrambleOption.h"

namespace korvex {

struct RelayUpstream {
    std::string host;
    std::string port;
    bool tcp = false;
    bool proxy = false;  // a web proxy: its handshake passes plain

    friend bool operator==(const RelayUpstream&, const RelayUpstream&) = default;
};

class ScrambleProfile final {
public:
    static ScrambleProfile parse(std::string_view profile);

    const ScrambleOptionResult& option() const { return option_; }
    bool relayed() const { return option_.ok() && option_.scramble.method != 0 && !upstreams_.empty(); }
    // One per line that render() points at a relay, in profile order.
    const std::vector<RelayUpstream>& upstreams() const { return upstreams_; }
    // relayPorts[i] serves upstreams()[i]; without a relay only the scramble lines go.
    std::string render(std::span<const std::uint16_t> relayPorts) const;

private:
    std::vector<ProfileEntry> entries_;
    ScrambleOptionResult option_;
    std::vector<RelayUpstream> upstreams_;
    std::vector<std::size_t> upstreamEntries_;
};

}  // namespace korvex
