#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "openvpn/OpenVPNProfile.h"

// Whatever the text, the profile is refused or written as configuration that holds
// only accepted directives, no path where a file could be named, and reads back
// to the same configuration.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using korvex::OpenVPNProfile;
    auto parsed = OpenVPNProfile::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed) return 0;
    const korvex::OpenVPNEndpoint server{"10.0.0.1", 1194, false};
    auto written = parsed->write(server);
    auto again = OpenVPNProfile::parse(written);
    if (!again || again->write(server) != written || again->accepted().size() != parsed->accepted().size()) std::abort();
    // openvpn would split a longer line and read its rest as a directive; only the
    // scramble line, which the relay takes out before openvpn runs, may be longer.
    for (std::size_t at = 0; at < written.size();) {
        auto end = written.find('\n', at);
        auto line = std::string_view(written).substr(at, end - at);
        at = end + 1;
        if (line.size() >= korvex::OpenVPNProfileLexer::maximumLine && !line.starts_with("scramble ")) std::abort();
    }
    for (const auto& d : again->accepted()) {
        if (d.wrapped || !OpenVPNProfile::isAccepted(d.words[0])) std::abort();
        if (d.isInline) {
            // Armour, base64, hexadecimal or fingerprint lines only: nothing a reader could take for a directive or a tag.
            const std::string_view allowed = d.words[0] == "peer-fingerprint"
                                                 ? "ABCDEFabcdef0123456789:"
                                                 : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
            for (std::size_t at = 0; at < d.words[1].size();) {
                auto end = d.words[1].find('\n', at);
                auto line = std::string_view(d.words[1]).substr(at, end - at);
                at = end + 1;
                if (line.starts_with("-----BEGIN ") || line.starts_with("-----END ")) continue;
                if (line.empty() || line.find_first_not_of(allowed) != std::string_view::npos) std::abort();
            }
            continue;
        }
        if (OpenVPNProfile::takesText(d.words[0])) continue;
        for (std::size_t i = 1; i < d.words.size(); ++i)
            if (d.words[i].find('/') != std::string::npos || d.words[i].starts_with('.')) std::abort();
    }
    return 0;
}
