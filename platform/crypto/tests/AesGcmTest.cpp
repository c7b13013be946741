/*
 * Tests sealing and opening against fixed answers, in round trips over several lengths, and with
 * altered messages and unsuitable arguments. Keys, IVs and most texts are counting sequences, so
 * that each run uses the same input.
 */
#include "crypto/AesGcm.h"
#include "crypto/CryptoError.h"

#include <gtest/gtest.h>

#include "TestBytes.h"

using crypto::AesGcm;
using crypto::test::bytes;
using crypto::test::fromHex;

namespace {

// Counts upwards from the first value and wraps after 255: starting at 3, index 252 holds 255 and
// index 253 holds 0.
foundation::Data sequence(std::uint8_t from, std::size_t count) {
    foundation::Data out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(static_cast<std::uint8_t>(from + i));
    return out;
}

std::int64_t code(crypto::ErrorCode c) { return static_cast<std::int64_t>(c); }

}  // namespace

TEST(AesGcm, MatchesKnownAnswersForTwelveAndSixteenByteIVs) {
    // NIST GCM test case 14 (zero key, zero 96-bit IV, one zero block).
    auto nist = AesGcm::seal(foundation::Data(32), foundation::Data(12), foundation::Data(16));
    ASSERT_TRUE(nist);
    // The first 16 bytes are the encrypted block, the last 16 the tag.
    EXPECT_EQ(*nist, fromHex("cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"));

    // The token replies use a 16-byte IV; this answer comes from an independent implementation.
    const auto key = sequence(0, 32);
    const auto iv = sequence(16, 16);
    // 30 bytes: 14 of ciphertext for the 14-character JSON text, then the tag.
    const auto expected = fromHex("f17855058a5c5adb4931bc1195dd9f189369bf45774069193cc545c35b4d");
    auto sealed = AesGcm::seal(key, iv, bytes(R"({"oem-at":"x"})"));
    ASSERT_TRUE(sealed);
    EXPECT_EQ(*sealed, expected);
    // Opens the fixed answer rather than the sealed result, so an error shared by seal and open
    // cannot hide.
    EXPECT_EQ(AesGcm::open(key, iv, expected), bytes(R"({"oem-at":"x"})"));
}

TEST(AesGcm, RoundTripsWithAndWithoutAdditionalData) {
    const auto key = sequence(7, 32);
    const auto iv = sequence(1, 16);
    // Covers the empty text, both sides of the 16-byte block boundary, and a text of many blocks
    // that ends in a partial one.
    for (std::size_t length : {0u, 1u, 15u, 16u, 17u, 1000u}) {
        SCOPED_TRACE(length);
        const auto plain = sequence(3, length);
        auto sealed = AesGcm::seal(key, iv, plain);
        ASSERT_TRUE(sealed);
        EXPECT_EQ(sealed->size(), length + AesGcm::tagSize);
        EXPECT_EQ(AesGcm::open(key, iv, *sealed), plain);

        const auto aad = bytes("header");
        auto withAad = AesGcm::seal(key, iv, plain, aad);
        ASSERT_TRUE(withAad);
        EXPECT_EQ(AesGcm::open(key, iv, *withAad, aad), plain);
        // Leaving out the additional data must fail, which shows that the tag covers it.
        EXPECT_FALSE(AesGcm::open(key, iv, *withAad));
    }
}

TEST(AesGcm, RefusesEveryTamperingAsAnAuthenticationFailure) {
    const auto key = sequence(0, 32);
    const auto iv = sequence(16, 16);
    const auto sealed = AesGcm::seal(key, iv, bytes("a token that must not leak")).value();

    struct Case {
        const char* name;
        foundation::Data key, iv, message;
    };
    // Takes its data by value, so each case alters a copy and sealed stays intact for the others.
    auto flipped = [](foundation::Data d, std::size_t at) {
        d[at] ^= 0x01;
        return d;
    };
    auto otherKey = key;
    otherKey[31] ^= 0x80;
    auto otherIv = iv;
    otherIv[0] ^= 0x01;
    // Each case changes a single input. With the tag cut off, 41 of 42 bytes remain, so open takes
    // the wrong 16 bytes as the tag. The 15-byte message never reaches OpenSSL, yet must give the
    // same error code as the rest.
    const Case cases[] = {
        {"tag's last byte", key, iv, flipped(sealed, sealed.size() - 1)},
        {"tag's first byte", key, iv, flipped(sealed, sealed.size() - AesGcm::tagSize)},
        {"ciphertext", key, iv, flipped(sealed, 0)},
        {"tag cut off", key, iv, foundation::Data(sealed.begin(), sealed.end() - 1)},
        {"shorter than a tag", key, iv, foundation::Data(sealed.begin(), sealed.begin() + 15)},
        {"wrong key", otherKey, iv, sealed},
        {"wrong IV", key, otherIv, sealed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto opened = AesGcm::open(c.key, c.iv, c.message);
        // Stops here if the message opened, since error() is meaningful only on failure.
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().domain, crypto::ErrorDomain);
        EXPECT_EQ(opened.error().code, code(crypto::ErrorCode::AuthenticationFailed));
    }
}

TEST(AesGcm, RefusesKeysThatAreNot256BitsAndAnEmptyIV) {
    const auto iv = sequence(0, 12);
    // 16 bytes would be a proper AES-128 key but is refused all the same; 31 and 33 lie just
    // beside the accepted size.
    for (std::size_t size : {0u, 16u, 31u, 33u}) {
        SCOPED_TRACE(size);
        auto sealed = AesGcm::seal(foundation::Data(size), iv, bytes("x"));
        ASSERT_FALSE(sealed);
        EXPECT_EQ(sealed.error().code, code(crypto::ErrorCode::InvalidArgument));
        // A 32-byte message is long enough to hold a tag, so its length cannot be the reason for
        // the refusal.
        EXPECT_FALSE(AesGcm::open(foundation::Data(size), iv, foundation::Data(32)));
    }
    EXPECT_FALSE(AesGcm::seal(foundation::Data(32), {}, bytes("x")));
}
