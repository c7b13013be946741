#pragma once

// The packet obfuscation the server applies in the same way: a method code
// and, for the masking methods, the mask bytes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace korvex {

enum class ScrambleMethod : std::int32_t { none = 0, xormask = 1, xorptrpos = 2, reverse = 3, obfuscate = 4 };

struct Scramble {
    std::int32_t method = 0;
    std::size_t maskLength = 0;
    std::string mask;

    friend bool operator==(const Scramble&, const Scramble&) = default;
};

// The method code of a method word; words outside the table give 0.
unsigned scrambleMethodFromString(std::string_view word);

// In place, on one whole packet; receiving undoes sending.
void scrambleBuffer(std::span<std::uint8_t> packet, const Scramble& scramble, bool receiving);

void scrambleXorMask(std::span<std::uint8_t> packet, std::span<const std::uint8_t> mask);
void scrambleXorPtrPos(std::span<std::uint8_t> packet);
void scrambleReverse(std::span<std::uint8_t> packet);
// xorptrpos, reverse, xorptrpos, then the mask when sending; the inverse order when receiving.
void scrambleObfuscate(std::span<std::uint8_t> packet, std::span<const std::uint8_t> mask, bool receiving);

}  // namespace korvex
