#include "Scramble.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace korvex {
namespace {

using Word = std::uint64_t;

// XORs dst with src over n bytes, a word at a time where it can.
inline void xorInto(std::uint8_t* dst, const std::uint8_t* src, std::size_t n) {
    std::size_t i = 0;
    for (; i + sizeof(Word) <= n; i += sizeof(Word)) {
        Word a, b;
        std::memcpy(&a, dst + i, sizeof a);
        std::memcpy(&b, src + i, sizeof b);
        a ^= b;
        std::memcpy(dst + i, &a, sizeof a);
    }
    for (; i < n; ++i) dst[i] ^= src[i];
}

// (i + 1) mod 256 laid out twice, so any 256-byte window starting below 256 is contiguous.
constexpr auto positionPattern = [] {
    std::array<std::uint8_t, 512> p{};
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>((i + 1) & 0xff);
    return p;
}();

}  // namespace

unsigned scrambleMethodFromString(std::string_view word) {
    if (word == "xormask") return 1;
    if (word == "xorptrpos") return 2;
    if (word == "reverse") return 3;
    if (word == "obfuscate") return 4;
    return 0;
}

void scrambleXorMask(std::span<std::uint8_t> packet, std::span<const std::uint8_t> mask) {
    if (mask.empty() || packet.empty()) return;
    // A short mask is repeated on the stack so the XOR runs over long spans.
    std::array<std::uint8_t, 256> repeated;
    std::span<const std::uint8_t> period = mask;
    if (mask.size() < 64) {
        std::size_t copies = 64 / mask.size() + 1, length = copies * mask.size();
        for (std::size_t c = 0; c < copies; ++c) std::memcpy(repeated.data() + c * mask.size(), mask.data(), mask.size());
        period = {repeated.data(), length};
    }
    std::uint8_t* p = packet.data();
    std::size_t left = packet.size();
    while (left > 0) {
        std::size_t n = std::min(left, period.size());
        xorInto(p, period.data(), n);
        p += n;
        left -= n;
    }
}

void scrambleXorPtrPos(std::span<std::uint8_t> packet) {
    std::uint8_t* p = packet.data();
    std::size_t left = packet.size();
    while (left > 0) {
        std::size_t n = std::min<std::size_t>(left, 256);
        xorInto(p, positionPattern.data(), n);
        p += n;
        left -= n;
    }
}

void scrambleReverse(std::span<std::uint8_t> packet) {
    if (packet.size() < 3) return;
    // Byte-swapped words from both ends trade places until the middle is short.
    std::uint8_t* low = packet.data() + 1;
    std::uint8_t* high = packet.data() + packet.size();
    while (high - low >= static_cast<std::ptrdiff_t>(2 * sizeof(Word))) {
        Word a, b;
        std::memcpy(&a, low, sizeof a);
        std::memcpy(&b, high - sizeof b, sizeof b);
        a = __builtin_bswap64(a);
        b = __builtin_bswap64(b);
        std::memcpy(low, &b, sizeof b);
        std::memcpy(high - sizeof a, &a, sizeof a);
        low += sizeof(Word);
        high -= sizeof(Word);
    }
    std::reverse(low, high);
}

void scrambleBuffer(std::span<std::uint8_t> packet, const Scramble& scramble, bool receiving) {
    std::span<const std::uint8_t> mask(reinterpret_cast<const std::uint8_t*>(scramble.mask.data()),
                                       std::min(scramble.maskLength, scramble.mask.size()));
    switch (scramble.method) {
    case 1:
        scrambleXorMask(packet, mask);
        break;
    case 2:
        scrambleXorPtrPos(packet);
        break;
    case 3:
        scrambleReverse(packet);
        break;
    case 4:
        if (receiving) {
            scrambleXorMask(packet, mask);
            scrambleXorPtrPos(packet);
            scrambleReverse(packet);
            scrambleXorPtrPos(packet);
        } else {
            scrambleXorPtrPos(packet);
            scrambleReverse(packet);
            scrambleXorPtrPos(packet);
            scrambleXorMask(packet, mask);
        }
        break;
    default:
        break;
    }
}

}  // namespace korvex
