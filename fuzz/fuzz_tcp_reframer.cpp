#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "TcpReframer.h"

// The first bytes pick the method and the read sizes; the rest is the
// stream. Whatever the split, the receiving side gives the complete frames
// back and the lengths stay plain.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const korvex::Scramble scramble{data[0] % 5, 3, std::string("k\0z", 3)};
    std::size_t step = 1 + data[1] % 64 * (1 + data[2]);
    std::span<const std::uint8_t> stream(data + 3, size - 3);

    korvex::TcpReframer sending(scramble, false), receiving(scramble, true);
    std::vector<std::uint8_t> wire, back;
    for (std::size_t at = 0; at < stream.size(); at += step)
        sending.feed(stream.subspan(at, std::min(step, stream.size() - at)), wire);
    if (wire.size() + sending.pending() != stream.size()) std::abort();
    for (std::size_t at = 0; at + 2 <= wire.size();) {
        std::size_t length = (std::size_t(wire[at]) << 8) | wire[at + 1];
        if (wire[at] != stream[at] || wire[at + 1] != stream[at + 1]) std::abort();
        at += 2 + length;
    }
    receiving.feed(wire, back);
    if (receiving.pending() != 0 || !std::equal(back.begin(), back.end(), stream.begin()) || back.size() != wire.size())
        std::abort();
    return 0;
}
