// Each codec on one packet in place, against memcpy of the same size into
// that same buffer, timed in the same loop (an iteration is a batch of
// packets). Both sides work on one cache-line-aligned allocation, at the
// offset the case names: 0, as the relay's buffer is, and 16, as a plain heap
// block is. The reference is memcpy at its best: the fastest of one library
// call and of 2 KiB pieces (the library's string-move path, which it takes
// from 4 KiB up, is slow on some virtual machines).
//
// Each case prints codec_ns and memcpy_ns (the fastest batch of each, per
// packet) and vs_memcpy, their ratio as speeds, so it holds on a busy machine
// where absolute times drift and batches get preempted.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Scramble.h"

namespace {

using Clock = std::chrono::steady_clock;

void packetSizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"bytes", "offset"});
    for (int offset : {0, 16})
        for (int n : {64, 1400, 1500, 16384}) b->Args({n, offset});
}

// Called through a pointer: a compiler that sees a bounded size inlines a
// string-move instruction instead.
void* (*volatile libraryMemcpy)(void*, const void*, std::size_t) = std::memcpy;

void copyWhole(std::uint8_t* dst, const std::uint8_t* src, std::size_t n) { libraryMemcpy(dst, src, n); }

void copyPieces(std::uint8_t* dst, const std::uint8_t* src, std::size_t n) {
    constexpr std::size_t piece = 2048;
    for (std::size_t at = 0; at < n; at += piece) libraryMemcpy(dst + at, src + at, std::min(piece, n - at));
}

constexpr int batch = 64;

template <class Step>
double timeBatch(Step&& step) {
    auto begin = Clock::now();
    for (int i = 0; i < batch; ++i) {
        step();
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(Clock::now() - begin).count();
}

struct Freed {
    void operator()(std::uint8_t* p) const { std::free(p); }
};

// Two line-aligned blocks, each used from `offset` on.
struct Buffers {
    std::unique_ptr<std::uint8_t, Freed> source, target;
    std::uint8_t* src;
    std::uint8_t* dst;
    Buffers(std::size_t size, std::size_t offset) {
        const std::size_t whole = (size + offset + 63) / 64 * 64;
        source.reset(static_cast<std::uint8_t*>(std::aligned_alloc(64, whole)));
        target.reset(static_cast<std::uint8_t*>(std::aligned_alloc(64, whole)));
        src = source.get() + offset;
        dst = target.get() + offset;
        std::memset(source.get(), 0x5a, whole);
        std::memset(target.get(), 0x5a, whole);
    }
};

template <class Codec>
void measure(benchmark::State& state, Codec&& codec) {
    const auto size = static_cast<std::size_t>(state.range(0));
    Buffers buffers(size, static_cast<std::size_t>(state.range(1)));
    std::span<std::uint8_t> packet(buffers.dst, size);
    double codecBest = 1e9, copyBest = 1e9;
    auto runCodec = [&] {
        return timeBatch([&] {
            codec(buffers, packet);
            benchmark::DoNotOptimize(packet.data());
        });
    };
    auto runCopy = [&](void (*copy)(std::uint8_t*, const std::uint8_t*, std::size_t)) {
        return timeBatch([&] {
            copy(buffers.dst, buffers.src, size);
            benchmark::DoNotOptimize(buffers.dst);
        });
    };
    int turn = 0;
    for (auto _ : state) {
        // Rotating which batch goes first evens out what each leaves in the caches.
        double c = 0, whole = 0, pieces = 0;
        switch (turn++ % 3) {
        case 0:
            c = runCodec();
            whole = runCopy(copyWhole);
            pieces = runCopy(copyPieces);
            break;
        case 1:
            whole = runCopy(copyWhole);
            pieces = runCopy(copyPieces);
            c = runCodec();
            break;
        default:
            pieces = runCopy(copyPieces);
            c = runCodec();
            whole = runCopy(copyWhole);
            break;
        }
        codecBest = std::min(codecBest, c);
        copyBest = std::min({copyBest, whole, pieces});
        state.SetIterationTime(c);
    }
    state.SetBytesProcessed(state.iterations() * batch * state.range(0));
    state.counters["codec_ns"] = codecBest / batch * 1e9;
    state.counters["memcpy_ns"] = copyBest / batch * 1e9;
    state.counters["vs_memcpy"] = copyBest / codecBest;
}

// Through the call the relay makes for each packet; receiving differs from
// sending only for obfuscate.
template <int Method, bool Receiving = false>
void BM_Scramble(benchmark::State& state) {
    static const korvex::Scramble scramble{Method, 13, "korvexscrambl"};
    measure(state, [](Buffers&, std::span<std::uint8_t> packet) { korvex::scrambleBuffer(packet, scramble, Receiving); });
}

// The reference against itself: a vs_memcpy far from 1 means the machine was
// too busy for the other figures.
void BM_Memcpy(benchmark::State& state) {
    measure(state, [](Buffers& b, std::span<std::uint8_t> packet) { copyWhole(b.dst, b.src, packet.size()); });
}

BENCHMARK(BM_Memcpy)->Apply(packetSizes)->UseManualTime();
BENCHMARK(BM_Scramble<1>)->Name("BM_XorMask")->Apply(packetSizes)->UseManualTime();
BENCHMARK(BM_Scramble<2>)->Name("BM_XorPtrPos")->Apply(packetSizes)->UseManualTime();
BENCHMARK(BM_Scramble<3>)->Name("BM_Reverse")->Apply(packetSizes)->UseManualTime();
BENCHMARK(BM_Scramble<4>)->Name("BM_Obfuscate")->Apply(packetSizes)->UseManualTime();
BENCHMARK(BM_Scramble<4, true>)->Name("BM_ObfuscateReceiving")->Apply(packetSizes)->UseManualTime();

}  // namespace
