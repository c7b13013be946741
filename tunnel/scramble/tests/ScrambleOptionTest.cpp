/*
 * Runs parseScrambleOption over a table of whole profiles, each paired with either the exact error
 * text or the Scramble it must yield. The error is compared for each row, the parsed value only
 * where the profile is accepted.
 */
#include "ScrambleOption.h"

#include <gtest/gtest.h>

namespace korvex {
namespace {

const std::string prefix = "ERR_PROFILE_OPTION: option_error: option 'scramble' ";

struct Case {
    std::string name;
    std::string profile;
    std::string error;  // empty: accepted
    Scramble scramble;
};

TEST(ScrambleOptionTest, ChecksInOrderWithExactTexts) {
    // The limits count characters, not bytes: 255 two-byte characters pass and give a 510-byte
    // mask, while 256 plain ones fail. A length matters only for an argument the method uses, so
    // 300 characters after reverse are accepted. An unknown word is no error and yields method 0,
    // but it must still fit in 100 characters.
    const std::vector<Case> cases = {
        {"absent", "client\nremote vpn.example 1194\n", "", {0, 0, ""}},
        {"no method", "scramble\n", prefix + "must have at least 2 arguments", {}},
        {"obfuscate without mask", "scramble obfuscate\n", prefix + "must have at least 3 arguments", {}},
        {"xormask without mask", "scramble xormask\n", prefix + "must have at least 3 arguments", {}},
        {"xorptrpos alone", "scramble xorptrpos\n", "", {2, 0, ""}},
        {"reverse ignores a long third argument", "scramble reverse " + std::string(300, 'x') + "\n", "", {3, 0, ""}},
        {"capitals are an unknown word", "scramble XORMASK abc\n", "", {0, 0, ""}},
        {"unknown word", "scramble rot13 abc\n", "", {0, 0, ""}},
        {"100-character method", "scramble " + std::string(100, 'm') + "\n", "", {0, 0, ""}},
        {"101-character method", "scramble " + std::string(101, 'm') + "\n", prefix + "is too long", {}},
        {"255-byte mask", "scramble xormask " + std::string(255, 'k') + "\n", "", {1, 255, std::string(255, 'k')}},
        {"256-byte mask", "scramble obfuscate " + std::string(256, 'k') + "\n", prefix + "is too long", {}},
        {"two-byte character", "scramble xormask \xc3\xbc\n", "", {1, 2, "\xc3\xbc"}},
        {"255 two-byte characters", "scramble xormask " + [] { std::string s; for (int i = 0; i < 255; ++i) s += "\xc3\xbc"; return s; }() + "\n",
         "", {1, 510, [] { std::string s; for (int i = 0; i < 255; ++i) s += "\xc3\xbc"; return s; }()}},
        {"multiline method", "<scramble>\nxormask\n</scramble>\n", prefix + "is multiline", {}},
        {"quoted mask keeps blanks", "scramble obfuscate \"a b\"\n", "", {4, 3, "a b"}},
        {"empty mask", "scramble xormask \"\"\n", prefix + "has an empty mask", {}},
        {"last line wins", "scramble xormask abc\nscramble reverse\n", "", {3, 0, ""}},
        {"last line wins even when bad", "scramble reverse\nscramble obfuscate\n", prefix + "must have at least 3 arguments", {}},
        {"commented out", "# scramble obfuscate\n;scramble xormask\n", "", {0, 0, ""}},
        {"crlf line ends", "scramble xormask key\r\n", "", {1, 3, "key"}},
    };
    for (const auto& c : cases) {
        // The parser needs the whole profile because lines affect each other: a later scramble
        // line replaces an earlier one, even when the earlier was good and the later is bad, and
        // commented lines do not count.
        auto result = parseScrambleOption(c.profile);
        EXPECT_EQ(result.error, c.error) << c.name;
        // Rows that expect an error leave the scramble at its default, which is filler and not an
        // expectation.
        if (c.error.empty()) {
            EXPECT_EQ(result.scramble, c.scramble) << c.name;
        }
    }
}

}  // namespace
}  // namespace korvex
