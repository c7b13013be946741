#include "Scramble.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <thread>
#include <vector>

namespace korvex {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes sendThenMaybeReceive(Bytes packet, const Scramble& s, bool receiving) {
    scrambleBuffer(packet, s, receiving);
    return packet;
}

TEST(ScrambleTest, SingleTransformVectors) {
    Bytes zeros(4, 0);
    scrambleXorPtrPos(zeros);
    EXPECT_EQ(zeros, (Bytes{1, 2, 3, 4}));

    Bytes five{1, 2, 3, 4, 5}, two{1, 2}, three{1, 2, 3};
    scrambleReverse(five);
    scrambleReverse(two);
    scrambleReverse(three);
    EXPECT_EQ(five, (Bytes{1, 5, 4, 3, 2}));
    EXPECT_EQ(two, (Bytes{1, 2}));
    EXPECT_EQ(three, (Bytes{1, 3, 2}));
    for (std::size_t n : {16u, 17u, 18u, 40u, 1501u}) {
        Bytes counting(n);
        std::iota(counting.begin(), counting.end(), 0);
        auto expected = counting;
        std::reverse(expected.begin() + 1, expected.end());
        scrambleReverse(counting);
        EXPECT_EQ(counting, expected) << n;
    }

    Bytes long_(600, 0);
    scrambleXorPtrPos(long_);
    EXPECT_EQ(long_[0], 1);
    EXPECT_EQ(long_[254], 255);
    EXPECT_EQ(long_[255], 0);
    EXPECT_EQ(long_[256], 1);
    EXPECT_EQ(long_[511], 0);
    EXPECT_EQ(long_[599], (599 + 1) % 256);
}

TEST(ScrambleTest, ObfuscateWorkedExampleAndMaskUse) {
    const Scramble mask3{4, 3, "\x10\x20\x30"};
    // xorptrpos, reverse, xorptrpos give 00 03 04 05 06; the mask repeats from its first byte.
    EXPECT_EQ(sendThenMaybeReceive({0, 1, 2, 3, 4}, mask3, false), (Bytes{0x10, 0x23, 0x34, 0x15, 0x26}));
    // One or two bytes: only the mask changes them.
    EXPECT_EQ(sendThenMaybeReceive({7}, mask3, false), (Bytes{0x17}));
    EXPECT_EQ(sendThenMaybeReceive({7, 8}, mask3, false), (Bytes{0x17, 0x28}));
    // A mask longer than the packet uses its first bytes; a one-byte mask hits every byte.
    EXPECT_EQ(sendThenMaybeReceive({0, 0}, {1, 3, "abc"}, false), (Bytes{'a', 'b'}));
    Bytes big(300, 0);
    auto masked = sendThenMaybeReceive(big, {1, 1, "Z"}, false);
    EXPECT_TRUE(std::ranges::all_of(masked, [](std::uint8_t b) { return b == 'Z'; }));
    // A 7-byte mask keeps its phase across the word-wide passes.
    auto seven = sendThenMaybeReceive(Bytes(1000, 0), {1, 7, "abcdefg"}, false);
    for (std::size_t i = 0; i < seven.size(); ++i) ASSERT_EQ(seven[i], "abcdefg"[i % 7]) << i;
}

TEST(ScrambleTest, ReceivingUndoesSendingForEveryMethodAndLength) {
    std::string longMask(255, 0);
    std::iota(longMask.begin(), longMask.end(), 'A');
    const std::vector<Scramble> methods = {
        {0, 0, ""}, {1, 5, "korvx"}, {1, 255, longMask}, {2, 0, ""}, {3, 0, ""}, {4, 3, "k\xffz"}, {4, 255, longMask}, {9, 0, ""}};
    for (std::size_t n : {0u, 1u, 2u, 3u, 255u, 256u, 257u, 1500u}) {
        Bytes plain(n);
        for (std::size_t i = 0; i < n; ++i) plain[i] = static_cast<std::uint8_t>(i * 37 + 11);
        for (const auto& s : methods) {
            auto wire = sendThenMaybeReceive(plain, s, false);
            if (s.method >= 1 && s.method <= 4 && n >= 3) {
                EXPECT_NE(wire, plain) << s.method << " n=" << n;
            }
            if (s.method == 0 || s.method == 9 || n == 0) {
                EXPECT_EQ(wire, plain);
            }
            EXPECT_EQ(sendThenMaybeReceive(wire, s, true), plain) << "method " << s.method << " n=" << n;
        }
    }
}

// The codecs written the plain way, one byte at a time, as the peer's are.
namespace reference {

void xorMask(Bytes& p, const std::string& mask) {
    if (mask.empty()) return;
    for (std::size_t i = 0; i < p.size(); ++i) p[i] ^= static_cast<std::uint8_t>(mask[i % mask.size()]);
}
void xorPtrPos(Bytes& p) {
    for (std::size_t i = 0; i < p.size(); ++i) p[i] ^= static_cast<std::uint8_t>(i + 1);
}
void reverse(Bytes& p) {
    if (p.size() > 2) std::reverse(p.begin() + 1, p.end());
}
void apply(Bytes& p, int method, const std::string& mask, bool receiving) {
    switch (method) {
    case 1: xorMask(p, mask); break;
    case 2: xorPtrPos(p); break;
    case 3: reverse(p); break;
    case 4:
        if (receiving) {
            xorMask(p, mask), xorPtrPos(p), reverse(p), xorPtrPos(p);
        } else {
            xorPtrPos(p), reverse(p), xorPtrPos(p), xorMask(p, mask);
        }
        break;
    }
}

}  // namespace reference

// A mask changed in place, packets growing past any earlier one, and threads
// with masks of their own at the same time: each packet gets its own mask.
TEST(ScrambleTest, EachPacketGetsItsOwnMask) {
    Scramble s{4, 20, "korvex-scramble-mask"};
    const Bytes plain(3000, 0x42);
    for (std::size_t n : {100u, 3000u}) {
        Bytes first(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(n)), expected = first;
        scrambleBuffer(first, s, false);
        reference::apply(expected, 4, s.mask, false);
        EXPECT_EQ(first, expected) << n;
    }
    s.mask[9] = 'S';  // same length, same storage
    for (int method : {1, 4}) {
        s.method = method;
        Bytes packet = plain, expected = plain;
        scrambleBuffer(packet, s, false);
        reference::apply(expected, method, s.mask, false);
        EXPECT_EQ(packet, expected) << method;
    }

    auto worker = [&plain](std::string mask) {
        for (int round = 0; round < 200; ++round) {
            const std::size_t n = 64 + static_cast<std::size_t>(round) * 37 % 2900;
            const bool receiving = round % 2 == 1;
            Bytes packet(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(n)), expected = packet;
            scrambleBuffer(packet, {4, mask.size(), mask}, receiving);
            reference::apply(expected, 4, mask, receiving);
            if (packet != expected) {
                ADD_FAILURE() << "mask " << mask << " n " << n;
                return;
            }
        }
    };
    std::thread a(worker, "first mask"), b(worker, "the other mask");
    a.join();
    b.join();
}

// Every length up to a few vectors, lengths around whole vectors and pairs of
// them at every start offset within a cache line, full-size packets and longer
// ones at a few offsets, with masks shorter, longer and as long as the vectors
// (two of the same length after each other): the vector code and its tails
// give the plain codecs' bytes exactly.
TEST(ScrambleTest, MatchesPlainCodecsAtEveryLengthAndOffset) {
    std::string odd(255, 0);
    for (std::size_t i = 0; i < odd.size(); ++i) odd[i] = static_cast<char>(i * 7 + 3);
    const std::vector<std::string> masks = {"", "Z", "k\xffz", "korvexscrambl", "korvexscrambL", std::string(64, 'm'),
                                            odd.substr(0, 65), odd};
    std::vector<std::size_t> lengths(71);
    std::iota(lengths.begin(), lengths.end(), 0);
    lengths.insert(lengths.end(), {127, 128, 129, 130, 191, 192, 193, 255, 256, 257, 1499, 1500, 1501, 2047, 2048,
                                   2049, 2200, 9000});
    std::vector<std::size_t> everyOffset(64);
    std::iota(everyOffset.begin(), everyOffset.end(), 0);
    const std::vector<std::size_t> someOffsets = {0, 1, 31, 63};
    Bytes buffer(9000 + 64);
    for (int method = 1; method <= 4; ++method)
        for (const auto& mask : masks) {
            if ((method == 2 || method == 3) && !mask.empty()) continue;
            const Scramble s{method, mask.size(), mask};
            for (bool receiving : {false, true})
                for (std::size_t n : lengths)
                    for (std::size_t offset : n <= 257 ? everyOffset : someOffsets) {
                        Bytes plain(n);
                        for (std::size_t i = 0; i < n; ++i) plain[i] = static_cast<std::uint8_t>(i * 131 + offset);
                        auto expected = plain;
                        reference::apply(expected, method, mask, receiving);
                        std::copy(plain.begin(), plain.end(), buffer.begin() + static_cast<std::ptrdiff_t>(offset));
                        scrambleBuffer(std::span(buffer.data() + offset, n), s, receiving);
                        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin() + static_cast<std::ptrdiff_t>(offset)))
                            << "method " << method << " mask " << mask.size() << " receiving " << receiving << " n " << n
                            << " offset " << offset;
                    }
        }
}

}  // namespace
}  // namespace korvex
