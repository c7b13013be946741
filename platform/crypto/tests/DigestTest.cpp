#include "crypto/Digest.h"
#include "crypto/Random.h"

#include <gtest/gtest.h>

#include "TestBytes.h"

TEST(Md5, Rfc1321Vectors) {
    const std::pair<std::string_view, std::string_view> vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (auto [text, hex] : vectors) {
        SCOPED_TRACE(text);
        auto digest = crypto::md5(text);
        EXPECT_EQ(foundation::Data(digest.begin(), digest.end()), crypto::test::fromHex(hex));
    }
}

TEST(Sha256, Fips180Vectors) {
    const std::pair<std::string_view, std::string_view> vectors[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (auto [text, hex] : vectors) {
        SCOPED_TRACE(text);
        auto digest = crypto::sha256(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        EXPECT_EQ(foundation::Data(digest.begin(), digest.end()), crypto::test::fromHex(hex));
    }
}

TEST(RandomBytes, GivesTheRequestedCountAndFreshBytesEachCall) {
    EXPECT_EQ(crypto::randomBytes(0).value().size(), 0u);
    auto a = crypto::randomBytes(32);
    auto b = crypto::randomBytes(32);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 32u);
    EXPECT_NE(*a, *b);
}
