/*
 * Pins down which rule texts the parser takes, how they are spelled back and how a refusal is
 * reported. The tests call PfRuleParser::parse directly, with a table of accepted lines, a table
 * of refused texts, and a last test for line numbers, comments and empty input.
 */
#include <gtest/gtest.h>

#include "pf/PfRuleParser.h"

namespace {

TEST(PfRuleParserTest, AcceptsTheDialectInCanonicalForm) {
    struct Row {
        const char* text;
        const char* canonical;
    };
    // The canonical form adds drop, fills in a missing side as any, puts blanks for commas in
    // lists and shortens IPv6 addresses.
    const Row rows[] = {
        {"block drop all", "block drop all"},
        {"block all", "block drop all"},
        {"block drop out quick all", "block drop out quick all"},
        {"pass quick on lo all", "pass quick on lo all"},
        {"pass quick on tun* all", "pass quick on tun* all"},
        {"pass out quick inet proto udp from any port 68 to any port 67",
         "pass out quick inet proto udp from any port 68 to any port 67"},
        {"pass out proto {tcp,udp} to 10.0.0.1 port {500, 4500}",
         "pass out proto { tcp udp } from any to 10.0.0.1 port { 500 4500 }"},
        {"pass in from 192.168.0.0/16", "pass in from 192.168.0.0/16 to any"},
        {"pass out inet6 to 2001:DB8::0:1", "pass out inet6 from any to 2001:db8::1"},
        {"pass out proto esp to 10.0.0.1   # IPsec", "pass out proto esp from any to 10.0.0.1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        auto rules = pf::PfRuleParser::parse(row.text);
        ASSERT_TRUE(rules.has_value()) << rules.error().localizedDescription();
        ASSERT_EQ(rules->size(), 1u);
        EXPECT_EQ(rules->front().text(), row.canonical);
        // Reading the canonical text back must give an equal rule, so nothing is lost in the
        // writing.
        auto again = pf::PfRuleParser::parse(rules->front().text());
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(again->front(), rules->front());
    }
}

TEST(PfRuleParserTest, RefusesAnythingUnknown) {
    struct Row {
        const char* text;
        // Shown when a row fails. It is not compared with the parser's message, so a row passes
        // whatever the reason for the refusal.
        const char* why;
    };
    // The port rows test both ends and the spelling: 0 and 70000 are out of range, and 053 is
    // refused although 53 would fit.
    const Row rows[] = {
        {"pass out to 10.0.0.1; flush ruleset", "';' would end an nft statement"},
        {"pass quick on \"lo\" all", "quotes"},
        {"pass quick on lo$x all", "macro"},
        {"anchor \"com.apple/*\" all", "unknown action"},
        {"block drop out proto tcp all", "block with a match"},
        {"block return all", "block return"},
        {"pass out to 10.0.0.1 port 53", "ports without tcp or udp"},
        {"pass out proto tcp to 10.0.0.1 port 70000", "port out of range"},
        {"pass out proto tcp to 10.0.0.1 port 0", "port zero"},
        {"pass out proto tcp to 10.0.0.1 port 053", "leading zero"},
        {"pass out proto gre to 10.0.0.1", "unknown protocol"},
        {"pass out to 10.0.0.256", "bad address"},
        {"pass out to 10.0.0.1/8", "host bits"},
        {"pass out to 10.0.0.0/33", "prefix"},
        {"pass out inet to ::1", "family mismatch"},
        {"pass out from 10.0.0.1 to ::1", "two families"},
        {"pass out", "no hosts"},
        {"pass out keep state to 10.0.0.1", "state options"},
        {"pass out to 10.0.0.1 extra", "trailing word"},
        {"pass on averyveryverylongname all", "interface too long"},
        {"pass on * all", "bare wildcard"},
        {"pass proto { tcp { udp } } all", "nested list"},
        {"pass proto { } all", "empty list"},
        {"pass quick on lo all\nblock drop all", "block after pass"},
        {"pass out to 10.0.0.1\x01", "control character"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        auto rules = pf::PfRuleParser::parse(row.text);
        EXPECT_FALSE(rules.has_value()) << row.text;
    }
}

TEST(PfRuleParserTest, ReportsTheLineAndSkipsCommentsAndBlankLines) {
    // Five lines, of which the comment, the empty one and the one of blanks give no rule.
    auto ok = pf::PfRuleParser::parse("# kill switch\n\nblock drop all\n  \npass quick on lo all\n");
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->size(), 2u);
    // No text at all is an empty rule list, not an error.
    auto empty = pf::PfRuleParser::parse("");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
    // The fault is on the third line, and the two good ones before it do not save the text.
    auto bad = pf::PfRuleParser::parse("block drop all\npass quick on lo all\npass bogus\n");
    ASSERT_FALSE(bad.has_value());
    // rfind from position 0 can match only at the start, so this checks the prefix and leaves the
    // rest of the wording free.
    EXPECT_EQ(bad.error().localizedDescription().rfind("line 3:", 0), 0u)
        << bad.error().localizedDescription();
}

}  // namespace
