/*
 * Sends length-prefixed packets through a TcpReframer that scrambles, then through one that
 * reverses it, and compares both results byte for byte. The prefix stays plain, and the way the
 * stream is cut into reads must not change the output.
 */
#include "TcpReframer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <random>

namespace korvex {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The length takes two bytes, high byte first: 300 becomes 0x01, 0x2C. Two bytes hold at most
// 65535, the largest packet used below.
Bytes frame(Bytes packet) {
    Bytes out(2 + packet.size());
    out[0] = static_cast<std::uint8_t>(packet.size() >> 8);
    out[1] = static_cast<std::uint8_t>(packet.size());
    std::copy(packet.begin(), packet.end(), out.begin() + 2);
    return out;
}

TEST(TcpReframerTest, ScramblesEachPacketBehindItsPlainLengthWhateverTheReadSizes) {
    const Scramble s{4, 4, "mask"};
    std::vector<Bytes> packets = {{}, {0x38}, {1, 2}, Bytes(300, 7), Bytes(1500, 9), Bytes(65535, 3)};
    Bytes stream, expected;
    for (auto& p : packets) {
        auto plain = frame(p);
        stream.insert(stream.end(), plain.begin(), plain.end());
        Bytes scrambled = p;
        scrambleBuffer(scrambled, s, false);
        auto f = frame(scrambled);
        expected.insert(expected.end(), f.begin(), f.end());
    }
    std::mt19937 random(7);
    // One-byte reads split even the length prefix. The stream is 67350 bytes long, so the two
    // largest limits can take it in a single read.
    for (std::size_t maxChunk : {1u, 2u, 3u, 1000u, 70000u, 200000u}) {
        TcpReframer sending(s, false), receiving(s, true);
        Bytes wire, back;
        for (std::size_t at = 0; at < stream.size();) {
            std::size_t n = std::min<std::size_t>(stream.size() - at, 1 + random() % maxChunk);
            sending.feed(std::span(stream).subspan(at, n), wire);
            at += n;
        }
        EXPECT_EQ(wire, expected) << maxChunk;
        EXPECT_EQ(sending.pending(), 0u);
        receiving.feed(wire, back);
        EXPECT_EQ(back, stream);
    }
}

TEST(TcpReframerTest, HoldsAnUnfinishedFrame) {
    TcpReframer sending({2, 0, ""}, false);
    Bytes out;
    sending.feed(Bytes{0, 3, 0, 0}, out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(sending.pending(), 4u);
    // The first byte completes the packet of three zeros, which comes out as 1, 2, 3; the 0 and 5
    // are the next prefix and stay pending.
    sending.feed(Bytes{0, 0, 5}, out);
    EXPECT_EQ(out, (Bytes{0, 3, 1, 2, 3}));
    EXPECT_EQ(sending.pending(), 2u);
}

}  // namespace
}  // namespace korvex
