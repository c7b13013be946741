#include "Scramble.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

// Each codec walks the packet in the widest vectors the machine has. The
// vector types are the compilers' generic ones, so one source serves every
// instruction set; on x86-64 the kernels are built again for AVX2 and AVX-512
// and chosen once per process.
#if defined(__x86_64__) && defined(__ELF__)
#define KORVEX_HAVE_VECTOR_KERNELS 1
#endif
#define KORVEX_INLINE [[gnu::always_inline]] inline

// The vector helpers are always inlined, so no vector crosses a call.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace korvex {
namespace {

typedef std::uint8_t V64 __attribute__((vector_size(64)));
typedef std::uint8_t V32 __attribute__((vector_size(32)));
typedef std::uint8_t V16 __attribute__((vector_size(16)));
typedef std::uint8_t V8 __attribute__((vector_size(8)));

template <class V>
KORVEX_INLINE V load(const std::uint8_t* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class V>
KORVEX_INLINE void store(std::uint8_t* p, const V& v) {
    std::memcpy(p, &v, sizeof v);
}

// The next narrower vector, down to 8 bytes; below that, single bytes.
template <class V>
struct Narrower;
template <>
struct Narrower<V64> {
    using type = V32;
};
template <>
struct Narrower<V32> {
    using type = V16;
};
template <>
struct Narrower<V16> {
    using type = V8;
};

constexpr auto counting = [] {
    std::array<std::uint8_t, 64> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    return bytes;
}();

// 0, 1, 2, ... across the vector.
template <class V>
KORVEX_INLINE V iota() {
    return load<V>(counting.data());
}

// Through 64-bit lanes: filled byte by byte, the vector compiled to byte
// inserts or a round trip through the stack.
template <class V>
KORVEX_INLINE V splat(std::size_t b) {
    typedef std::uint64_t Lanes __attribute__((vector_size(sizeof(V))));
    const Lanes lanes = Lanes{} + static_cast<std::uint64_t>((b & 0xff) * 0x0101010101010101u);
    return reinterpret_cast<V>(lanes);
}

// The narrow ones by byte swaps of 64-bit words: the baseline instruction set
// has no byte shuffle, and a shuffle there moved one byte at a time.
KORVEX_INLINE V8 reversed(const V8& v) {
    return reinterpret_cast<V8>(__builtin_bswap64(reinterpret_cast<std::uint64_t>(v)));
}
KORVEX_INLINE V16 reversed(const V16& v) {
    typedef std::uint64_t Words __attribute__((vector_size(16)));
    const Words w = reinterpret_cast<Words>(v);
    return reinterpret_cast<V16>(Words{__builtin_bswap64(w[1]), __builtin_bswap64(w[0])});
}
#define KORVEX_R8(n) n + 7, n + 6, n + 5, n + 4, n + 3, n + 2, n + 1, n
KORVEX_INLINE V32 reversed(const V32& v) {
    return __builtin_shufflevector(v, v, KORVEX_R8(24), KORVEX_R8(16), KORVEX_R8(8), KORVEX_R8(0));
}
KORVEX_INLINE V64 reversed(const V64& v) {
    return __builtin_shufflevector(v, v, KORVEX_R8(56), KORVEX_R8(48), KORVEX_R8(40), KORVEX_R8(32), KORVEX_R8(24),
                                   KORVEX_R8(16), KORVEX_R8(8), KORVEX_R8(0));
}
#undef KORVEX_R8

// The mask repeated along a whole packet: the mask byte for packet position i
// is at i, so the codecs never track a phase. The expansion starts where its
// offset within a cache line is the packet's, as near as the mask's period
// allows, so the vector loads of mask and packet cross lines at the same
// places; it runs two lines past the packet, for the loads of whole lines.
// Each thread keeps its last expansion, grown to the longest packet seen; a
// packet with the same mask costs one comparison.
class ExpandedMask {
public:
    // Above a packet of a 1,500-byte link with its headers.
    static constexpr std::size_t fullPacket = 2048;
    static constexpr std::size_t line = 64, slack = 2 * line;

    KORVEX_INLINE ExpandedMask(std::span<const std::uint8_t> mask, const std::uint8_t* packet, std::size_t length) {
        Cache& cache = thread();
        const std::size_t m = mask.size();
        if (cache.mask.size() != m || !same(cache.mask.data(), mask.data(), m) || cache.length < length) [[unlikely]]
            expand(cache, mask, length);
        bytes_ = cache.bytes + cache.start[reinterpret_cast<std::uintptr_t>(packet) & (line - 1)];
    }
    const std::uint8_t* bytes() const { return bytes_; }

private:
    struct Cache {
        std::vector<std::uint8_t> mask, storage;
        std::uint8_t* bytes = nullptr;
        std::size_t length = 0;
        // For each offset of a packet within a line, where in the expansion
        // (a whole number of masks in) a packet at that offset starts.
        std::array<std::uint32_t, line> start{};
    };

    // Inline for the usual short masks: a library call costs more than the
    // comparison.
    KORVEX_INLINE static bool same(const std::uint8_t* a, const std::uint8_t* b, std::size_t m) {
        if (m > 64) return std::memcmp(a, b, m) == 0;
        if (m < 8) {
            for (std::size_t i = 0; i < m; ++i)
                if (a[i] != b[i]) return false;
            return true;
        }
        // Words, the last one overlapping the one before.
        for (std::size_t i = 0; i + 8 < m; i += 8)
            if (load<std::uint64_t>(a + i) != load<std::uint64_t>(b + i)) return false;
        return load<std::uint64_t>(a + m - 8) == load<std::uint64_t>(b + m - 8);
    }

    static Cache& thread() {
        thread_local Cache cache;
        return cache;
    }

    // Of the starts k*m (k < 64) the one whose offset in a line agrees with
    // `offset` in the most low bits; an even period cannot reach every offset.
    static std::uint32_t startFor(std::size_t offset, std::size_t m) {
        std::size_t best = 0;
        int bestBits = -1;
        for (std::size_t k = 0; k < line && m > 0; ++k) {
            const std::size_t miss = (k * m - offset) & (line - 1);
            const int bits = miss == 0 ? 64 : __builtin_ctzll(miss);
            if (bits > bestBits) {
                bestBits = bits;
                best = k * m;
            }
        }
        return static_cast<std::uint32_t>(best);
    }

    [[gnu::noinline, gnu::cold]] static void expand(Cache& cache, std::span<const std::uint8_t> mask,
                                                    std::size_t packet) {
        const std::size_t m = mask.size();
        if (cache.mask.size() != m || !std::equal(mask.begin(), mask.end(), cache.mask.begin())) {
            cache.mask.assign(mask.begin(), mask.end());
            cache.length = 0;
        }
        std::uint32_t furthest = 0;
        for (std::size_t offset = 0; offset < line; ++offset) {
            cache.start[offset] = startFor(offset, m);
            furthest = std::max(furthest, cache.start[offset]);
        }
        const std::size_t usable = std::max({packet, fullPacket, cache.length});
        const std::size_t length = furthest + usable + slack;
        cache.storage.assign(length + line, 0);  // no mask: XOR with zeros
        cache.bytes = cache.storage.data() + (-reinterpret_cast<std::uintptr_t>(cache.storage.data()) & (line - 1));
        cache.length = usable;
        if (m == 0) return;
        std::size_t filled = std::min(m, length);
        std::memcpy(cache.bytes, mask.data(), filled);
        // The filled part is whole masks, so copying it on keeps the period.
        while (filled < length) {
            std::size_t more = std::min(filled, length - filled);
            std::memcpy(cache.bytes + filled, cache.bytes, more);
            filled += more;
        }
    }

    const std::uint8_t* bytes_ = nullptr;
};

// Successive vectors of the expanded mask from a packet position on.
template <class V>
struct MaskCursor {
    const std::uint8_t* at;
    KORVEX_INLINE MaskCursor(const std::uint8_t* bytes, std::size_t i) : at(bytes + i) {}
    KORVEX_INLINE V next() {
        V v = load<V>(at);
        at += sizeof(V);
        return v;
    }
};

// A whole-line vector: the packet's stores are line-aligned, so the mask at
// the same positions seldom is; loads from line boundaries, shifted into
// place, keep every load within one line. Only GCC has a shuffle by a
// variable index; elsewhere the loads are plain.
#if defined(__GNUC__) && !defined(__clang__)
template <>
struct MaskCursor<V64> {
    const std::uint8_t* line;
    V64 low, index;
    KORVEX_INLINE MaskCursor(const std::uint8_t* bytes, std::size_t i) {
        const std::size_t offset = reinterpret_cast<std::uintptr_t>(bytes + i) & 63;
        line = bytes + i - offset;
        low = load<V64>(line);
        index = iota<V64>() + splat<V64>(offset);
    }
    KORVEX_INLINE V64 next() {
        line += 64;
        V64 high = load<V64>(line);
        V64 v = __builtin_shuffle(low, high, index);
        low = high;
        return v;
    }
};
#endif

// The bytes a packet is XORed with, addressed by packet position.
struct MaskStream {
    const std::uint8_t* bytes;
    template <class V>
    KORVEX_INLINE V at(std::size_t i) const {
        return load<V>(bytes + i);
    }
    template <class V>
    KORVEX_INLINE MaskCursor<V> from(std::size_t i) const {
        return MaskCursor<V>(bytes, i);
    }
    KORVEX_INLINE std::uint8_t byte(std::size_t i) const { return bytes[i]; }
};

// Position i carries (i + 1) mod 256.
struct PositionStream {
    template <class V>
    struct Cursor {
        V value;
        KORVEX_INLINE V next() {
            V v = value;
            value += splat<V>(sizeof(V));
            return v;
        }
    };
    template <class V>
    KORVEX_INLINE V at(std::size_t i) const {
        return iota<V>() + splat<V>(i + 1);
    }
    template <class V>
    KORVEX_INLINE Cursor<V> from(std::size_t i) const {
        return {at<V>(i)};
    }
    KORVEX_INLINE std::uint8_t byte(std::size_t i) const { return static_cast<std::uint8_t>(i + 1); }
};

// Packet ^= stream. The first and last vectors are worked out before anything
// is stored, and stored last; between them the vectors start on a vector
// boundary, so no store straddles two cache lines. The overlaps are written
// twice with the same bytes.
template <class V, class Stream>
KORVEX_INLINE void xorStream(std::uint8_t* p, std::size_t n, const Stream& s) {
    constexpr std::size_t w = sizeof(V);
    if (n < w) {
        if constexpr (w > 8) {
            xorStream<typename Narrower<V>::type>(p, n, s);
        } else {
            for (std::size_t i = 0; i < n; ++i) p[i] ^= s.byte(i);
        }
        return;
    }
    const V head = load<V>(p) ^ s.template at<V>(0);
    const V tail = load<V>(p + n - w) ^ s.template at<V>(n - w);
    std::size_t i = -reinterpret_cast<std::uintptr_t>(p) & (w - 1);
    auto stream = s.template from<V>(i);
#pragma GCC unroll 2
    for (; i + w <= n; i += w) store(p + i, load<V>(p + i) ^ stream.next());
    store(p, head);
    store(p + n - w, tail);
}

// Bytes 1 .. n-1 reversed in place; when obfuscating, also the rest of that
// method in the same pass. With n the packet size, sending turns byte i > 0
// into in[n-i] ^ (i+1) ^ (n+1-i) ^ mask[i]; receiving masks by the incoming
// position instead, in[n-i] ^ mask[n-i] ^ ... Byte 0 is the caller's.
// Both ends move inwards together, so the swap needs no second buffer.
enum class Walk { reverse, send, receive };

template <Walk mode>
struct ReverseWalk {
    std::uint8_t* p;
    std::size_t n;
    const std::uint8_t* mask;  // not when only reversing

    static constexpr bool obfuscating = mode != Walk::reverse;

    // Output byte i carries (i+1) ^ (n+1-i).
    template <class V>
    KORVEX_INLINE V up(std::size_t i) const {
        return iota<V>() + splat<V>(i + 1);
    }
    template <class V>
    KORVEX_INLINE V down(std::size_t i) const {
        return splat<V>(n + 1 - i) - iota<V>();
    }

    // Output [i, i+w) from the input a = in[n+1-i-w, n+1-i), with terms the
    // position terms of the output.
    template <class V>
    KORVEX_INLINE V out(const V& a, std::size_t i, const V& terms) const {
        constexpr std::size_t w = sizeof(V);
        if constexpr (mode == Walk::reverse) {
            (void)i, (void)terms;
            return reversed(a);
        } else if constexpr (mode == Walk::receive) {
            return reversed(a ^ load<V>(mask + (n + 1 - i - w))) ^ terms;
        } else {
            return reversed(a) ^ terms ^ load<V>(mask + i);
        }
    }

    template <class V>
    KORVEX_INLINE V terms(std::size_t i) const {
        if constexpr (obfuscating) return up<V>(i) ^ down<V>(i);
        (void)i;
        return V{};
    }

    // [low, high) is still to do; low + high == n + 1 throughout. The first
    // pair is worked out before anything is stored and stored last, so the
    // loop can start the low side on a vector boundary (the high side's
    // offset follows from it); the overlap is written twice with the same bytes.
    template <class V>
    KORVEX_INLINE void run() {
        constexpr std::size_t w = sizeof(V);
        std::size_t low = 1, high = n;
        if (high - low >= 4 * w) {
            const V a = load<V>(p + low), b = load<V>(p + high - w);
            const V firstLow = out(b, low, terms<V>(low)), firstHigh = out(a, high - w, terms<V>(high - w));
            const std::size_t skip = -reinterpret_cast<std::uintptr_t>(p + low) & (w - 1);
            pairs<V>(low + skip, high - skip);
            store(p + 1, firstLow);
            store(p + n - w, firstHigh);
            return;
        }
        pairs<V>(low, high);
    }

    template <class V>
    KORVEX_INLINE void pairs(std::size_t low, std::size_t high) {
        constexpr std::size_t w = sizeof(V);
        if (high - low >= 2 * w) {
            const V step = splat<V>(w);
            V lowUp = up<V>(low), lowDown = down<V>(low), highUp = up<V>(high - w), highDown = down<V>(high - w);
            while (high - low >= 2 * w) {
                V a = load<V>(p + low), b = load<V>(p + high - w);
                store(p + low, out(b, low, lowUp ^ lowDown));
                store(p + high - w, out(a, high - w, highUp ^ highDown));
                low += w;
                high -= w;
                if constexpr (obfuscating) {
                    lowUp += step;
                    lowDown -= step;
                    highUp -= step;
                    highDown += step;
                }
            }
        }
        middle<V>(low, high);
    }

    // Fewer than two vectors left: one pair, overlapping in the middle, both
    // worked out from the input before either is stored.
    template <class V>
    KORVEX_INLINE void middle(std::size_t low, std::size_t high) {
        constexpr std::size_t w = sizeof(V);
        if (high - low >= w) {
            V a = load<V>(p + low), b = load<V>(p + high - w);
            V outLow = out(b, low, terms<V>(low)), outHigh = out(a, high - w, terms<V>(high - w));
            store(p + low, outLow);
            store(p + high - w, outHigh);
        } else if constexpr (w > 8) {
            middle<typename Narrower<V>::type>(low, high);
        } else {
            bytes(low, high);
        }
    }

    KORVEX_INLINE std::uint8_t term(std::size_t k) const {
        if constexpr (obfuscating) return static_cast<std::uint8_t>((k + 1) ^ (n + 1 - k));
        else return 0;
    }
    KORVEX_INLINE std::uint8_t maskAt(std::size_t k) const {
        if constexpr (obfuscating) return mask[k];
        else return 0;
    }

    KORVEX_INLINE void bytes(std::size_t i, std::size_t high) {
        constexpr bool receiving = mode == Walk::receive;
        std::size_t j = high - 1;
        for (; i < j; ++i, --j) {
            std::uint8_t a = p[i], b = p[j];
            p[i] = static_cast<std::uint8_t>(b ^ term(i) ^ maskAt(receiving ? j : i));
            p[j] = static_cast<std::uint8_t>(a ^ term(j) ^ maskAt(receiving ? i : j));
        }
        if (i == j) p[i] = static_cast<std::uint8_t>(p[i] ^ term(i) ^ maskAt(i));
    }
};

#define KORVEX_KERNELS(suffix, Wide, attributes)                                                                  \
    attributes void xorMask##suffix(std::uint8_t* p, std::size_t n, const std::uint8_t* mask) {                  \
        xorStream<Wide>(p, n, MaskStream{mask});                                                                  \
    }                                                                                                             \
    attributes void xorPosition##suffix(std::uint8_t* p, std::size_t n) {                                         \
        xorStream<Wide>(p, n, PositionStream{});                                                                  \
    }                                                                                                             \
    attributes void reverse##suffix(std::uint8_t* p, std::size_t n) {                                             \
        ReverseWalk<Walk::reverse>{p, n, nullptr}.run<Wide>();                                                    \
    }                                                                                                             \
    attributes void obfuscate##suffix(std::uint8_t* p, std::size_t n, const std::uint8_t* mask, bool receiving) { \
        p[0] ^= mask[0];                                                                                          \
        if (receiving) ReverseWalk<Walk::receive>{p, n, mask}.run<Wide>();                                        \
        else ReverseWalk<Walk::send>{p, n, mask}.run<Wide>();                                                     \
    }

KORVEX_KERNELS(Baseline, V16, [[gnu::noinline]])
#ifdef KORVEX_HAVE_VECTOR_KERNELS
KORVEX_KERNELS(Avx2, V32, __attribute__((noinline, target("avx2"))))
KORVEX_KERNELS(Avx512, V64, __attribute__((noinline, target("avx512f,avx512bw,avx512vbmi"))))
#endif
#undef KORVEX_KERNELS

enum class Kernels { baseline, avx2, avx512 };

KORVEX_INLINE Kernels kernels() {
#ifdef KORVEX_HAVE_VECTOR_KERNELS
    static const Kernels chosen = [] {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi")) return Kernels::avx512;
        if (__builtin_cpu_supports("avx2")) return Kernels::avx2;
        return Kernels::baseline;
    }();
    return chosen;
#else
    return Kernels::baseline;
#endif
}

#ifdef KORVEX_HAVE_VECTOR_KERNELS
#define KORVEX_DISPATCH(kernel, ...)                                                \
    switch (kernels()) {                                                            \
    case Kernels::avx512: kernel##Avx512(__VA_ARGS__); break;                       \
    case Kernels::avx2: kernel##Avx2(__VA_ARGS__); break;                           \
    case Kernels::baseline: kernel##Baseline(__VA_ARGS__); break;                   \
    }
#else
#define KORVEX_DISPATCH(kernel, ...) kernel##Baseline(__VA_ARGS__)
#endif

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
    KORVEX_DISPATCH(xorMask, packet.data(), packet.size(), ExpandedMask(mask, packet.data(), packet.size()).bytes());
}

void scrambleXorPtrPos(std::span<std::uint8_t> packet) {
    KORVEX_DISPATCH(xorPosition, packet.data(), packet.size());
}

void scrambleReverse(std::span<std::uint8_t> packet) {
    if (packet.size() < 3) return;
    KORVEX_DISPATCH(reverse, packet.data(), packet.size());
}

void scrambleObfuscate(std::span<std::uint8_t> packet, std::span<const std::uint8_t> mask, bool receiving) {
    if (packet.empty()) return;
    KORVEX_DISPATCH(obfuscate, packet.data(), packet.size(), ExpandedMask(mask, packet.data(), packet.size()).bytes(), receiving);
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
        scrambleObfuscate(packet, mask, receiving);
        break;
    default:
        break;
    }
}

}  // namespace korvex
