#pragma once

// An OpenVPN profile as this client lets openvpn read it. The profile is lexed
// by openvpn's own rules (OpenVPNProfileLexer) and judged directive by
// directive: accepted directives, their arguments checked, are written anew;
// those the tunnel program sets itself, scripts and their settings, Windows-only
// or obsolete ones, and what "setenv opt" wraps that is not known here, are
// dropped; everything else refuses the profile, naming the directive. Server,
// port and transport never come from the profile's text: write() adds them.
// Certificates and keys are inline only, checked to be PEM, base64 or static
// key lines, and written under fresh tags, so nothing written names a file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "openvpn/OpenVPNProfileLexer.h"

namespace korvex {

// The server a tunnel dials: a host name or address, a port, UDP or TCP.
struct OpenVPNEndpoint {
    std::string host;
    std::uint16_t port = 1194;
    bool tcp = false;

    // Nothing unless each part is what it claims to be.
    static std::optional<OpenVPNEndpoint> make(std::string_view host, std::int64_t port, std::string_view protocol);
    static bool isHost(std::string_view host);
};

struct ProfileRefusal {
    std::string directive;  // empty when the text itself cannot be read
    std::string reason;

    // One sentence naming the directive (or the line) and why.
    std::string description() const;
};

class OpenVPNProfile final {
public:
    // Provider profiles with their keys inline take about 10 KiB.
    static constexpr std::size_t maximumSize = 64 * 1024;
    static constexpr std::size_t maximumLines = 2000;

    static ProfileResult<OpenVPNProfile, ProfileRefusal> parse(std::string_view text);

    // The configuration openvpn is given: the accepted directives, then the server.
    std::string write(const OpenVPNEndpoint& server) const;
    const std::vector<ProfileDirective>& accepted() const { return accepted_; }
    // Names of what was dropped, in order, each once.
    const std::vector<std::string>& dropped() const { return dropped_; }
    // The port the profile itself gives for a transport: its first server line
    // of that transport, else its "port", else 1194.
    std::uint16_t port(bool tcp) const;

    // Whether the writer ever writes this directive, and whether its
    // arguments are free text (compared or sent, never opened).
    static bool isAccepted(std::string_view name);
    static bool takesText(std::string_view name);

private:
    struct Server {
        std::optional<std::uint16_t> port;
        std::string protocol;
        int block = -1;  // the <connection> it stands in, or -1
    };
    struct Defaults {
        std::optional<std::uint16_t> port;
        std::string protocol;
    };

    std::optional<ProfileRefusal> take(const ProfileDirective& directive, int block);

    std::vector<ProfileDirective> accepted_;
    std::vector<std::string> dropped_;
    std::vector<Server> servers_;
    Defaults defaults_;
    std::vector<Defaults> blockDefaults_;
};

}  // namespace korvex
