#pragma once

// The profile option "scramble METHOD [MASK]", read before openvpn starts.
// The last occurrence counts; a failed check fails the whole profile.

#include <string>
#include <string_view>
#include <vector>

#include "ProfileLexer.h"
#include "Scramble.h"

namespace korvex {

struct ScrambleOptionResult {
    Scramble scramble;
    std::string error;  // "ERR_PROFILE_OPTION: option_error: ..." when the option is refused

    bool ok() const { return error.empty(); }
};

ScrambleOptionResult parseScrambleOption(const std::vector<ProfileEntry>& entries);
ScrambleOptionResult parseScrambleOption(std::string_view profile);

}  // namespace korvex
