/*
 * Pins down the text helpers for hex, MD5 and e-mail detection with tables of inputs and exact
 * results. The functions are called directly and share no state, so the cases may stand in any
 * order.
 */
#include "foundation/CodingUtilities.h"

#include <gtest/gtest.h>

using foundation::Data;
using korvex::hexDecode;

TEST(HexDecode, AcceptsExactlyTwoHexDigitsPerByte) {
    // An absent value means the text was refused, while the empty text decodes to empty data, so
    // callers can tell the two apart.
    const std::pair<std::string_view, std::optional<Data>> cases[] = {
        {"0aFF", Data{0x0a, 0xff}},
        {"", Data{}},
        {"00ab7F", Data{0x00, 0xab, 0x7f}},
        {"abc", std::nullopt},    // odd count
        {"0g", std::nullopt},     // not a digit
        {"0aff0g", std::nullopt}, // one bad pair spoils all
        {"+a", std::nullopt},     // sign characters are no hex digits
        {"-0", std::nullopt},
        {"+0", std::nullopt},
        {"0aff-0", std::nullopt},
        {" a", std::nullopt},
        {"a ", std::nullopt},
        {"0x", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(hexDecode(text), expected);
    }
}

TEST(HexString, WritesTwoLowercaseDigitsPerByte) {
    EXPECT_EQ(korvex::hexString(Data{0x00, 0xab}), "00ab");
    EXPECT_EQ(korvex::hexString(Data{}), "");
    // Runs all 256 byte values through both directions, which catches a lost leading zero or a
    // sign error from 0x80 upwards.
    Data all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
    EXPECT_EQ(hexDecode(korvex::hexString(all)), all);
}

TEST(Md5Hex, IsTheLowercaseDigestOfTheUtf8Bytes) {
    EXPECT_EQ(korvex::md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(korvex::md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    // The two bytes are one accented letter in UTF-8; the digest covers bytes, not characters.
    EXPECT_EQ(korvex::md5Hex("\xC3\xA9"), "66ddcd97cfdeabb2f6fb8a999b4bc76f");
}

TEST(IsValidEmail, FindsAnAddressAnywhereInTheText) {
    // The match is a search within the text, not a test of the whole of it, which is why
    // surrounding words do no harm.
    const std::pair<std::string_view, bool> cases[] = {
        {"user@example.com", true},
        {"write to user@example.com today", true},
        {"user@Example.com", false},  // uppercase in the domain
        {"User@example.com", true},   // "ser@example.com" matches
        {"user@localhost", false},    // one label
        {"a@b.c", true},
        {"user@[192.168.0.1]", true},
        {"user.example.com", false},
        {"", false},
        {"first.last+tag@mail.example.org", true},
        {"\"quoted\"@example.com", true},
    };
    for (auto [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(korvex::isValidEmail(text), expected);
    }
}
