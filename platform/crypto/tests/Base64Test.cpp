/*
 * Tests the base64 functions with known pairs, with each byte value, and with texts that the
 * strict decoder must refuse.
 */
#include "crypto/Base64.h"

#include <gtest/gtest.h>

#include "TestBytes.h"

using crypto::base64Decode;
using crypto::base64Encode;
using crypto::test::bytes;

TEST(Base64, Rfc4648VectorsBothWays) {
    // Lengths 0 to 6 cover each remainder modulo three, both with and without a full group in
    // front.
    const std::pair<std::string_view, std::string_view> vectors[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (auto [plain, coded] : vectors) {
        SCOPED_TRACE(coded);
        EXPECT_EQ(base64Encode(plain), coded);
        EXPECT_EQ(base64Decode(coded), bytes(plain));
    }
}

TEST(Base64, AllByteValuesRoundTrip) {
    foundation::Data all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
    const auto coded = base64Encode(all);
    // The URL-safe characters and line breaks must not appear, even in output of 344 characters.
    EXPECT_EQ(coded.find_first_of("-_\n"), std::string::npos);
    EXPECT_EQ(base64Decode(coded), all);
}

TEST(Base64, StrictDecodingRefusesAnythingOutsideTheStandardForm) {
    // Entries whose length is not a multiple of four fail the length check; the four-character
    // ones get past it and must fail on a character.
    const std::string_view refused[] = {
        "Zm9v\nYmFy",  // line break in the middle
        "Zm9vYmFy\n",  // trailing line break
        " Zm9v",       // leading blank
        "Zm9",         // missing padding
        "Zg",          // missing padding
        "Zm9v=",       // stray padding
        "Zg=A",        // padding before data
        "Z===",        // too much padding
        "====",        // padding only
        "Zm9-",        // URL-safe alphabet
        "Zm9_",        // URL-safe alphabet
    };
    for (auto text : refused) {
        // PrintToString escapes the line breaks, which keeps the trace readable.
        SCOPED_TRACE(testing::PrintToString(std::string(text)));
        EXPECT_EQ(base64Decode(text), std::nullopt);
    }
    // The explicit length keeps the NULs in the view. Eight characters pass the length check, so
    // the lookup table has to refuse them.
    EXPECT_EQ(base64Decode(std::string_view("Zm9v\0\0\0\0", 8)), std::nullopt);
}
