#pragma once

// Property lists in Apple's binary and XML forms. Decoding accepts either
// form, detected from the bytes, and answers an error for anything malformed,
// too deep or too large; it never trusts the input.

#include <cstdint>
#include <span>
#include <string_view>

#include "Error.h"
#include "Value.h"

namespace foundation {

inline constexpr std::string_view CocoaErrorDomain = "NSCocoaErrorDomain";

enum class PropertyListFormat { Binary, XML };

class PropertyList final {
public:
    // Containers nested deeper than this are refused on both directions.
    static constexpr int maximumDepth = 256;
    // Upper bound on the values a decoded tree may hold (shared references
    // in a binary list count once per place they appear).
    static constexpr std::size_t maximumValues = 2'000'000;

    // Keyed-archive references (UIDs) decode as {"CF$UID": n}.
    static Expected<Value> decode(std::span<const std::uint8_t> bytes);
    // A null value anywhere, or a date a property list cannot hold, fails.
    // The XML form keeps dates to the whole second.
    static Expected<Data> encode(const Value& value,
                                 PropertyListFormat format = PropertyListFormat::Binary);

    static constexpr std::int64_t readCorruptError = 3840;
    static constexpr std::int64_t writeInvalidError = 3851;
};

}  // namespace foundation
