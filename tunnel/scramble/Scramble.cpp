#include "Scramble.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

// Each codec walks the packet in the widest vectors the machine has, then in
// narrower ones, then single bytes. The vector types are the compilers'
// generic ones, so one source serves every instruction set; on x86-64 the
// kernels are built again for AVX2 and AVX-512 and chosen once per process.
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

template <class V>
KORVEX_INLINE V splat(std::size_t b) {
    V v;
    for (std::size_t i = 0; i < sizeof(V); ++i) v[i] = static_cast<std::uint8_t>(b);
    return v;
}

#define KORVEX_R8(n) n + 7, n + 6, n + 5, n + 4, n + 3, n + 2, n + 1, n
KORVEX_INLINE V8 reversed(const V8& v) { return __builtin_shufflevector(v, v, KORVEX_R8(0)); }
KORVEX_INLINE V16 reversed(const V16& v) { return __builtin_shufflevector(v, v, KORVEX_R8(8), KORVEX_R8(0)); }
KORVEX_INLINE V32 reversed(const V32& v) {
    return __builtin_shufflevector(v, v, KORVEX_R8(24), KORVEX_R8(16), KORVEX_R8(8), KORVEX_R8(0));
}
KORVEX_INLINE V64 reversed(const V64& v) {
    return __builtin_shufflevector(v, v, KORVEX_R8(56), KORVEX_R8(48), KORVEX_R8(40), KORVEX_R8(32), KORVEX_R8(24),
                                   KORVEX_R8(16), KORVEX_R8(8), KORVEX_R8(0));
}
#undef KORVEX_R8

// The mask laid out so that the mask bytes for packet position i start at
// bytes() + phase, phase being i mod period(), for up to 64 bytes. The period
// is a whole number of masks longer than a full-size packet, so the codecs wrap
// around it rarely. Each thread keeps its last expansion: a packet with the
// same mask reuses it, and the codec's loads then never wait on the fresh
// stores of an expansion they straddle.
class ExpandedMask {
public:
    // Above a packet of a 1,500-byte link with its headers.
    static constexpr std::size_t fullPacket = 2048;

    ExpandedMask(std::span<const std::uint8_t> mask) {
        static const std::array<std::uint8_t, 128> zeros{};
        if (mask.empty()) {
            // No mask: XOR with zeros.
            period_ = 64;
            bytes_ = zeros.data();
            return;
        }
        const std::size_t m = mask.size();
        period_ = (fullPacket + m) / m * m;
        thread_local std::vector<std::uint8_t> lastMask, expanded;
        if (lastMask.size() != m || std::memcmp(lastMask.data(), mask.data(), m) != 0) {
            lastMask.assign(mask.begin(), mask.end());
            expanded.resize(period_ + 64);
            for (std::size_t j = 0; j < expanded.size(); ++j) expanded[j] = mask[j % m];
        }
        bytes_ = expanded.data();
    }
    const std::uint8_t* bytes() const { return bytes_; }
    std::size_t period() const { return period_; }

private:
    std::size_t period_ = 0;
    const std::uint8_t* bytes_ = nullptr;
};

// A position modulo the mask length, moved by a fixed stride without dividing.
struct Phase {
    std::size_t at, period, stride;
    Phase(std::size_t position, std::size_t period_) : at(position % period_), period(period_), stride(0) {}
    KORVEX_INLINE void setStride(std::size_t width) { stride = width % period; }
    // Wraps are rare (the period is long), so branches predict them and the
    // phase does not chain one vector's load to the last.
    KORVEX_INLINE void forward() {
        at += stride;
        if (at >= period) [[unlikely]]
            at -= period;
    }
    KORVEX_INLINE void backward() {
        if (at < stride) [[unlikely]]
            at += period;
        at -= stride;
    }
};

template <class V>
KORVEX_INLINE void xorMaskRun(std::uint8_t* p, std::size_t n, std::size_t& i, const ExpandedMask& mask, Phase& phase) {
    constexpr std::size_t w = sizeof(V);
    const std::uint8_t* bytes = mask.bytes();
    // Straight runs up to the end of the period, where the phase wraps.
    while (i + w <= n) {
        std::size_t vectors = std::min((n - i) / w, (phase.period - phase.at) / w + 1);
        std::uint8_t* at = p + i;
        const std::uint8_t* m = bytes + phase.at;
        std::size_t k = 0;
        for (; k + 2 <= vectors; k += 2, at += 2 * w, m += 2 * w) {
            V a = load<V>(at) ^ load<V>(m), b = load<V>(at + w) ^ load<V>(m + w);
            store(at, a);
            store(at + w, b);
        }
        if (k < vectors) store(at, load<V>(at) ^ load<V>(m));
        i += vectors * w;
        phase.at += vectors * w;
        if (phase.at >= phase.period) phase.at -= phase.period;
    }
}

template <class V>
KORVEX_INLINE void xorPositionRun(std::uint8_t* p, std::size_t n, std::size_t& i) {
    V position = iota<V>() + splat<V>(i + 1);
    for (; i + sizeof(V) <= n; i += sizeof(V)) {
        store(p + i, load<V>(p + i) ^ position);
        position += splat<V>(sizeof(V));
    }
}

template <class V>
KORVEX_INLINE void reverseRun(std::uint8_t*& low, std::uint8_t*& high) {
    while (high - low >= static_cast<std::ptrdiff_t>(2 * sizeof(V))) {
        V a = load<V>(low), b = load<V>(high - sizeof(V));
        store(low, reversed(b));
        store(high - sizeof(V), reversed(a));
        low += sizeof(V);
        high -= sizeof(V);
    }
}

// Obfuscation in one pass. With n the packet size, sending turns byte i > 0 into
// in[n-i] ^ (i+1) ^ (n-i+1) ^ mask[i] and byte 0 into in[0] ^ mask[0];
// receiving masks by the incoming position instead, in[n-i] ^ mask[n-i] ^ ...
// Both ends move inwards together, so the swap needs no second buffer.
struct ObfuscateWalk {
    std::uint8_t* p;
    std::size_t n;
    std::size_t low, high;  // [low, high) still to do; low + high == n + 1
    Phase lowPhase, highPhase;
    const ExpandedMask& mask;
    bool receiving;

    template <class V>
    KORVEX_INLINE void run() {
        constexpr std::size_t w = sizeof(V);
        if (high - low < 2 * w) return;
        // The high phase tracks the start of the high vector.
        lowPhase = Phase(low, mask.period());
        highPhase = Phase(high - w, mask.period());
        lowPhase.setStride(w);
        highPhase.setStride(w);
        // Output byte i carries (i+1) ^ (n+1-i); both terms step by the width.
        const V step = splat<V>(w);
        V lowUp = iota<V>() + splat<V>(low + 1), lowDown = splat<V>(n + 1 - low) - iota<V>();
        V highUp = iota<V>() + splat<V>(high - w + 1), highDown = splat<V>(n + 1 - (high - w)) - iota<V>();
        while (high - low >= 2 * w) {
            V a = load<V>(p + low), b = load<V>(p + high - w);
            V lowMask = load<V>(mask.bytes() + lowPhase.at), highMask = load<V>(mask.bytes() + highPhase.at);
            if (receiving) {
                store(p + low, reversed(b ^ highMask) ^ lowUp ^ lowDown);
                store(p + high - w, reversed(a ^ lowMask) ^ highUp ^ highDown);
            } else {
                store(p + low, reversed(b) ^ lowUp ^ lowDown ^ lowMask);
                store(p + high - w, reversed(a) ^ highUp ^ highDown ^ highMask);
            }
            low += w;
            high -= w;
            lowPhase.forward();
            highPhase.backward();
            lowUp += step;
            lowDown -= step;
            highUp -= step;
            highDown += step;
        }
    }

    KORVEX_INLINE void finish() {
        auto term = [this](std::size_t i) { return static_cast<std::uint8_t>((i + 1) ^ (n + 1 - i)); };
        if (high <= low) return;
        Phase lo(low, mask.period()), hi(high - 1, mask.period());
        lo.setStride(1);
        hi.setStride(1);
        std::size_t i = low, j = high - 1;
        for (; i < j; ++i, --j) {
            std::uint8_t a = p[i], b = p[j], mi = mask.bytes()[lo.at], mj = mask.bytes()[hi.at];
            p[i] = static_cast<std::uint8_t>(b ^ term(i) ^ (receiving ? mj : mi));
            p[j] = static_cast<std::uint8_t>(a ^ term(j) ^ (receiving ? mi : mj));
            lo.forward();
            hi.backward();
        }
        if (i == j) p[i] = static_cast<std::uint8_t>(p[i] ^ term(i) ^ mask.bytes()[lo.at]);
    }
};

// Wide is the widest vector type the instruction set has.
// Bytes before the first 64-byte boundary, so the widest loads and stores
// never straddle two cache lines.
KORVEX_INLINE std::size_t toBoundary(const std::uint8_t* p, std::size_t n) {
    return std::min(n, static_cast<std::size_t>(-reinterpret_cast<std::uintptr_t>(p) & 63));
}

template <class Wide>
KORVEX_INLINE void xorMaskUpTo(std::uint8_t* p, std::size_t end, std::size_t& i, const ExpandedMask& mask,
                               Phase& phase) {
    if constexpr (sizeof(Wide) >= 64) xorMaskRun<V64>(p, end, i, mask, phase);
    if constexpr (sizeof(Wide) >= 32) xorMaskRun<V32>(p, end, i, mask, phase);
    xorMaskRun<V16>(p, end, i, mask, phase);
    xorMaskRun<V8>(p, end, i, mask, phase);
    for (; i < end; ++i) {
        p[i] ^= mask.bytes()[phase.at];
        if (++phase.at == phase.period) phase.at = 0;
    }
}

// Wide is the widest vector type the instruction set has.
template <class Wide>
KORVEX_INLINE void xorMaskKernel(std::uint8_t* p, std::size_t n, const ExpandedMask& mask) {
    std::size_t i = 0;
    Phase phase(0, mask.period());
    if constexpr (sizeof(Wide) >= 64) xorMaskUpTo<V32>(p, toBoundary(p, n), i, mask, phase);
    xorMaskUpTo<Wide>(p, n, i, mask, phase);
}

template <class Wide>
KORVEX_INLINE void xorPositionUpTo(std::uint8_t* p, std::size_t end, std::size_t& i) {
    if constexpr (sizeof(Wide) >= 64) xorPositionRun<V64>(p, end, i);
    if constexpr (sizeof(Wide) >= 32) xorPositionRun<V32>(p, end, i);
    xorPositionRun<V16>(p, end, i);
    xorPositionRun<V8>(p, end, i);
    for (; i < end; ++i) p[i] ^= static_cast<std::uint8_t>(i + 1);
}

template <class Wide>
KORVEX_INLINE void xorPositionKernel(std::uint8_t* p, std::size_t n) {
    std::size_t i = 0;
    if constexpr (sizeof(Wide) >= 64) xorPositionUpTo<V32>(p, toBoundary(p, n), i);
    xorPositionUpTo<Wide>(p, n, i);
}

template <class Wide>
KORVEX_INLINE void reverseKernel(std::uint8_t* low, std::uint8_t* high) {
    if constexpr (sizeof(Wide) >= 64) reverseRun<V64>(low, high);
    if constexpr (sizeof(Wide) >= 32) reverseRun<V32>(low, high);
    reverseRun<V16>(low, high);
    reverseRun<V8>(low, high);
    std::reverse(low, high);
}

template <class Wide>
KORVEX_INLINE void obfuscateKernel(std::uint8_t* p, std::size_t n, const ExpandedMask& mask, bool receiving) {
    p[0] ^= mask.bytes()[0];
    ObfuscateWalk walk{p, n, 1, n, Phase(0, 1), Phase(0, 1), mask, receiving};
    if constexpr (sizeof(Wide) >= 64) walk.run<V64>();
    if constexpr (sizeof(Wide) >= 32) walk.run<V32>();
    walk.run<V16>();
    walk.run<V8>();
    walk.finish();
}

#define KORVEX_KERNELS(suffix, Wide, attributes)                                                                  \
    attributes void xorMask##suffix(std::uint8_t* p, std::size_t n, const ExpandedMask& m) {                     \
        xorMaskKernel<Wide>(p, n, m);                                                                             \
    }                                                                                                             \
    attributes void xorPosition##suffix(std::uint8_t* p, std::size_t n) { xorPositionKernel<Wide>(p, n); }       \
    attributes void reverse##suffix(std::uint8_t* low, std::uint8_t* high) { reverseKernel<Wide>(low, high); }   \
    attributes void obfuscate##suffix(std::uint8_t* p, std::size_t n, const ExpandedMask& m, bool receiving) {   \
        obfuscateKernel<Wide>(p, n, m, receiving);                                                                \
    }

KORVEX_KERNELS(Baseline, V16, [[gnu::noinline]])
#ifdef KORVEX_HAVE_VECTOR_KERNELS
KORVEX_KERNELS(Avx2, V32, __attribute__((noinline, target("avx2"))))
KORVEX_KERNELS(Avx512, V64, __attribute__((noinline, target("avx512f,avx512bw,avx512vbmi"))))
#endif
#undef KORVEX_KERNELS

enum class Kernels { baseline, avx2, avx512 };

Kernels kernels() {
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
    KORVEX_DISPATCH(xorMask, packet.data(), packet.size(), ExpandedMask(mask));
}

void scrambleXorPtrPos(std::span<std::uint8_t> packet) {
    KORVEX_DISPATCH(xorPosition, packet.data(), packet.size());
}

void scrambleReverse(std::span<std::uint8_t> packet) {
    if (packet.size() < 3) return;
    KORVEX_DISPATCH(reverse, packet.data() + 1, packet.data() + packet.size());
}

void scrambleObfuscate(std::span<std::uint8_t> packet, std::span<const std::uint8_t> mask, bool receiving) {
    if (packet.empty()) return;
    KORVEX_DISPATCH(obfuscate, packet.data(), packet.size(), ExpandedMask(mask), receiving);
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
