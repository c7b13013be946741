#pragma once

// Reads keyed archives. Only classes on the caller's allow-list are decoded
// (the mutable variants of an allowed Foundation class included); anything
// else, and any damaged, cyclic or too deep archive, is an error.

#include <cstdint>
#include <set>
#include <span>
#include <string>

#include "ArchiveValue.h"
#include "Error.h"

namespace foundation {

using AllowedClasses = std::set<std::string, std::less<>>;

class KeyedUnarchiver final {
public:
    static constexpr int maximumDepth = 64;
    static constexpr std::size_t maximumObjects = 100'000;

    // The root object; nil when the archive's root is nil.
    static Expected<ArchiveValue> unarchivedObject(std::span<const std::uint8_t> bytes,
                                                   const AllowedClasses& allowed);

    static constexpr std::int64_t readCorruptError = 4864;
};

}  // namespace foundation
