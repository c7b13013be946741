/*
 * Picks the scramble option out of the lexed entries, checks its arguments in order and yields
 * either a method code with its mask or the error text of the first failed check.
 */
#include "ScrambleOption.h"

namespace korvex {
namespace {

std::string optionError(std::string_view what) {
    return "ERR_PROFILE_OPTION: option_error: option 'scramble' " + std::string(what);
}

// Characters, not bytes: a UTF-8 continuation byte does not start one.
std::size_t utf8Length(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xc0) != 0x80) ++n;
    return n;
}

std::string validateArgument(const std::string& arg, std::size_t limit) {
    if (arg.find_first_of("\r\n") != std::string::npos) return optionError("is multiline");
    if (utf8Length(arg) > limit) return optionError("is too long");
    return {};
}

}  // namespace

ScrambleOptionResult parseScrambleOption(const std::vector<ProfileEntry>& entries) {
    ScrambleOptionResult result;
    const std::vector<std::string>* option = nullptr;
    // There is no break, so a later line overwrites an earlier one; lines inside a connection
    // block are passed over.
    for (const auto& entry : entries)
        if (!entry.inConnection && !entry.args.empty() && entry.args[0] == "scramble") option = &entry.args;
    // Without the option the default result stands: method 0 and no error.
    if (!option) return result;
    const auto& args = *option;
    if (args.size() < 2) return {{}, optionError("must have at least 2 arguments")};
    if (auto error = validateArgument(args[1], 100); !error.empty()) return {{}, error};
    auto code = scrambleMethodFromString(args[1]);
    if (code == 1 || code == 4) {
        if (args.size() < 3) return {{}, optionError("must have at least 3 arguments")};
        if (auto error = validateArgument(args[2], 255); !error.empty()) return {{}, error};
        // No mask byte to XOR with; the peer could not agree on what that means.
        if (args[2].empty()) return {{}, optionError("has an empty mask")};
        // The limit above counts characters, maskLength counts bytes: a mask of one é counts as 1
        // there and is stored with length 2.
        result.scramble = {static_cast<std::int32_t>(code), args[2].size(), args[2]};
    } else {
        // Methods 2 and 3 use no mask, so further arguments are ignored. An unknown word also ends
        // here, with code 0 and no error.
        result.scramble.method = static_cast<std::int32_t>(code);
    }
    return result;
}

ScrambleOptionResult parseScrambleOption(std::string_view profile) { return parseScrambleOption(lexProfile(profile)); }

}  // namespace korvex
