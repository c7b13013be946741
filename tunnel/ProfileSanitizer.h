#pragma once

// Strips an OpenVPN profile of every directive that would let it run a program,
// load code, write files, take over the management channel or carry
// credentials, before openvpn sees it. Options an OpenVPN 3 profile may carry
// that openvpn 2.6 does not know are passed through its ignore list.

#include <string>
#include <string_view>
#include <vector>

namespace korvex {

class ProfileSanitizer final {
public:
    struct Result {
        std::string profile;
        std::vector<std::string> removedDirectives;  // names only, never arguments
        std::vector<std::string> ignoredOptions;
    };

    static Result sanitize(std::string_view profile);
    static bool isForbidden(std::string_view directive);
};

}  // namespace korvex
