/*
 * Checks the vici encoder and decoder against each other and against a fixed byte string. Messages
 * are built as trees of sections, encoded, compared with those bytes and decoded back to an equal
 * tree. A second group feeds both directions input that must yield no result, so callers have to
 * test what they get before using it.
 */
#include <gtest/gtest.h>

#include <string>

#include "ViciMessage.h"

namespace korvex {
namespace {

using namespace std::string_literals;

// The bytes of a small message as charon would send them, element by element.
const std::string Encoded =
    "\x03\x07version\x00\x01"
    "2"
    "\x04\x0cremote_addrs\x05\x00\x08"
    "10.0.0.1\x06"
    "\x01\x05local\x03\x04"
    "auth\x00\x04"
    "psk\x00\x02"s;

TEST(ViciMessageTest, EncodesAndDecodesSectionsValuesAndListsAsCharonFramesThem) {
    ViciSection message;
    message.set("version", "2").list("remote_addrs", {"10.0.0.1"});
    // The s suffix keeps the trailing zero byte, so the value is four bytes long and is framed
    // with the length 00 04.
    message.section("local").set("auth", std::string("psk\0"s));
    auto encoded = encodeVici(message);
    ASSERT_TRUE(encoded);
    EXPECT_EQ(*encoded, Encoded);
    auto decoded = decodeVici(Encoded);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, message);

    // Deep nesting, empty lists and empty values survive a round trip.
    ViciSection tree;
    tree.section("a").section("b").section("c").set("empty", "").list("none", {});
    // 300 is 0x012c, so this item needs both bytes of its length field.
    tree.list("two", {"x", std::string(300, 'y')});
    auto round = decodeVici(*encodeVici(tree));
    ASSERT_TRUE(round);
    EXPECT_EQ(*round, tree);
    ASSERT_TRUE(round->child("a") && round->child("a")->child("b"));
    EXPECT_EQ(*round->child("a")->child("b")->child("c")->value("empty"), "");
    EXPECT_EQ(round->items("two")->at(1).size(), 300u);
}

TEST(ViciMessageTest, RefusesWhatCannotBeFramedAndMalformedInput) {
    ViciSection longName;
    // One past what a one-byte name length can hold (255); the value below is one past the
    // two-byte limit of 65535.
    longName.set(std::string(256, 'k'), "v");
    EXPECT_FALSE(encodeVici(longName));
    ViciSection longValue;
    longValue.set("k", std::string(65536, 'v'));
    EXPECT_FALSE(encodeVici(longValue));

    // Split literals stop a hex escape from swallowing following letters: "\x05" "ab" is a length
    // of 5 with two bytes present.
    const std::pair<const char*, std::string> malformed[] = {
        {"truncated value", "\x03\x01k\x00\x05" "ab"s},
        {"truncated name", "\x03\x09k"s},
        {"unclosed section", "\x01\x01s"s},
        {"section end at the top", "\x02"s},
        {"unclosed list", "\x04\x01l\x05\x00\x01x"s},
        {"item outside a list", "\x05\x00\x01x"s},
        {"key inside a list", "\x04\x01l\x03\x01k\x00\x00\x06"s},
        {"unknown element", "\x09"s},
    };
    for (const auto& [what, bytes] : malformed) {
        SCOPED_TRACE(what);
        EXPECT_FALSE(decodeVici(bytes));
    }
}

}  // namespace
}  // namespace korvex
