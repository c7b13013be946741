/*
 * Times turning one 50-entry archive tree into bytes and back, entirely in memory. Both benchmarks
 * build the tree with fiftyEntries, so their figures cover the same data.
 */
#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"

#include <string>

#include <benchmark/benchmark.h>

namespace {

// The size of a liked/disliked server map after some use.
foundation::ArchiveValue fiftyEntries() {
    // Keys run from server-0 to server-49, each holding a one-object array; even numbers are
    // liked, so 25 of the 50 are.
    foundation::ArchiveDictionary map;
    for (int i = 0; i < 50; ++i)
        map.emplace("server-" + std::to_string(i),
                    foundation::ArchiveArray{foundation::ArchivedObject{
                        "PersonalizeServer", {}, {{"identifier", "nas-" + std::to_string(i)}, {"liked", i % 2 == 0}}}});
    return map;
}

// Must include the class name fiftyEntries gives its objects.
const foundation::AllowedClasses allowed{"NSDictionary", "NSArray", "NSString", "PersonalizeServer"};

void KeyedArchiveEncode50(benchmark::State& state) {
    auto root = fiftyEntries();
    for (auto _ : state) benchmark::DoNotOptimize(foundation::KeyedArchiver::archivedData(root));
}
BENCHMARK(KeyedArchiveEncode50)->Unit(benchmark::kMicrosecond);

void KeyedArchiveDecode50(benchmark::State& state) {
    // Encoded once before the loop, so only decoding is timed.
    auto bytes = *foundation::KeyedArchiver::archivedData(fiftyEntries());
    for (auto _ : state) benchmark::DoNotOptimize(foundation::KeyedUnarchiver::unarchivedObject(bytes, allowed));
}
BENCHMARK(KeyedArchiveDecode50)->Unit(benchmark::kMicrosecond);

}  // namespace
