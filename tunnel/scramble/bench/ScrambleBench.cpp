// Each codec on one packet in place, against memcpy of the same size in the
// same loop (an iteration is a batch of packets). The "vs_memcpy" counter is
// the codec's speed over memcpy's, from the fastest batch of each, so it holds
// on a busy machine where absolute times drift and batches get preempted.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "Scramble.h"

namespace {

using Clock = std::chrono::steady_clock;

void packetSizes(benchmark::internal::Benchmark* b) {
    for (int n : {64, 1400, 1500, 16384}) b->Arg(n);
}

// The C library's memcpy, called: a compiler that sees a bounded size
// inlines a string-move instruction instead, slow on some virtual machines.
// The library itself uses that instruction from 4 KiB up, so copies go in
// 2 KiB pieces to keep the baseline on its vector loop.
void* (*volatile libraryMemcpy)(void*, const void*, std::size_t) = std::memcpy;

void copy(std::uint8_t* dst, const std::uint8_t* src, std::size_t n) {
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

void measure(benchmark::State& state, void (*codec)(std::vector<std::uint8_t>&)) {
    const auto size = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint8_t> packet(size, 0x5a), src(size, 0x5a), dst(size);
    double codecBest = 1e9, copyBest = 1e9;
    auto runCodec = [&] {
        return timeBatch([&] {
            codec(packet);
            benchmark::DoNotOptimize(packet.data());
        });
    };
    auto runCopy = [&] {
        return timeBatch([&] {
            copy(dst.data(), src.data(), size);
            benchmark::DoNotOptimize(dst.data());
        });
    };
    bool codecFirst = true;
    for (auto _ : state) {
        // Alternating which batch goes first evens out what each leaves in the caches.
        double c = 0, m = 0;
        if (codecFirst) {
            c = runCodec();
            m = runCopy();
        } else {
            m = runCopy();
            c = runCodec();
        }
        codecFirst = !codecFirst;
        codecBest = std::min(codecBest, c);
        copyBest = std::min(copyBest, m);
        state.SetIterationTime(c);
    }
    state.SetBytesProcessed(state.iterations() * batch * state.range(0));
    state.counters["vs_memcpy"] = copyBest / codecBest;
}

void BM_Memcpy(benchmark::State& state) {
    measure(state, [](std::vector<std::uint8_t>& p) {
        static std::vector<std::uint8_t> other;
        other.resize(p.size());
        copy(other.data(), p.data(), p.size());
        benchmark::DoNotOptimize(other.data());
    });
}

// Through the call the relay makes for each packet; receiving differs from
// sending only for obfuscate.
template <int Method, bool Receiving = false>
void BM_Scramble(benchmark::State& state) {
    measure(state, [](std::vector<std::uint8_t>& p) {
        static const korvex::Scramble scramble{Method, 13, "korvexscrambl"};
        korvex::scrambleBuffer(p, scramble, Receiving);
    });
}

BENCHMARK(BM_Memcpy)->Apply(packetSizes)->UseManualTime();
BENCHMARK(BM_Scramble<1>)->Name("BM_XorMask")->Apply(packetSizes)->UseManualTime();
BENCHMARK(BM_Scramble<2>)->Name("BM_XorPtrPos")->Apply(packetSizes)->UseManualTime();
BENCHMARK(BM_Scramble<3>)->Name("BM_Reverse")->Apply(packetSizes)->UseManualTime();
BENCHMARK(BM_Scramble<4>)->Name("BM_Obfuscate")->Apply(packetSizes)->UseManualTime();
BENCHMARK(BM_Scramble<4, true>)->Name("BM_ObfuscateReceiving")->Apply(packetSizes)->UseManualTime();

}  // namespace
