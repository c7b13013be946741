/*
 * Feeds arbitrary bytes to the scramble parser and aborts when a failure lacks the fixed error
 * prefix or a success carries fields that contradict each other.
 */
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ScrambleOption.h"

// Any profile text either yields a usable record or one of the option errors.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view profile(reinterpret_cast<const char*>(data), size);
    auto result = korvex::parseScrambleOption(profile);
    if (!result.ok()) {
        if (!result.error.starts_with("ERR_PROFILE_OPTION: option_error: option 'scramble' ")) std::abort();
        return 0;
    }
    const auto& s = result.scramble;
    if (s.method < 0 || s.method > 4) std::abort();
    bool masked = s.method == 1 || s.method == 4;
    // Methods 1 and 4 need a mask, the others must have none.
    if (masked != !s.mask.empty() || s.mask.size() != s.maskLength || s.mask.size() > 255 * 4) std::abort();
    if (s.mask.find('\n') != std::string::npos) std::abort();
    return 0;
}
