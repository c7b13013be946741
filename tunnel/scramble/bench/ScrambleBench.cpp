#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "Scramble.h"

namespace {

void packetSizes(benchmark::internal::Benchmark* b) {
    for (int n : {64, 1400, 16384}) b->Arg(n);
}

void BM_Memcpy(benchmark::State& state) {
    std::vector<std::uint8_t> src(state.range(0), 0x5a), dst(state.range(0));
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), dst.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Memcpy)->Apply(packetSizes);

template <int Method>
void BM_Scramble(benchmark::State& state) {
    const korvex::Scramble scramble{Method, 13, "korvexscrambl"};
    std::vector<std::uint8_t> packet(state.range(0), 0x5a);
    for (auto _ : state) {
        korvex::scrambleBuffer(packet, scramble, false);
        benchmark::DoNotOptimize(packet.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Scramble<1>)->Name("BM_XorMask")->Apply(packetSizes);
BENCHMARK(BM_Scramble<2>)->Name("BM_XorPtrPos")->Apply(packetSizes);
BENCHMARK(BM_Scramble<3>)->Name("BM_Reverse")->Apply(packetSizes);
BENCHMARK(BM_Scramble<4>)->Name("BM_Obfuscate")->Apply(packetSizes);

}  // namespace
