/*
 * Checks the kill switch text on its way from policy to nft script. The first test compares
 * buildRuleText with the exact text for a table of policies and feeds the result to the parser.
 * The second carries one policy through parser and writer and compares the whole script. The
 * comparisons are exact, so a change of wording, spacing or rule order in the builder, the
 * canonical text or the writer shows up here.
 */
#include <gtest/gtest.h>

#include "pf/FirewallPolicy.h"
#include "pf/NftWriter.h"
#include "pf/PfRuleParser.h"

namespace {

// The block comes first because the parser refuses a block after a pass.
constexpr const char* kBase =
    "block drop all\n"
    "pass quick on lo all\n";
// DHCP clients use port 68 and servers port 67, with one rule for each way.
constexpr const char* kDhcp =
    "pass out quick inet proto udp from any port 68 to any port 67\n"
    "pass in quick inet proto udp from any port 67 to any port 68\n";

std::string base(const char* devices) { return std::string(kBase) + "pass quick on " + devices + " all\n"; }

TEST(FirewallPolicyTest, RuleTextPerDialledProtocol) {
    struct Row {
        pf::FirewallPolicy policy;
        std::string expected;
    };
    // An omitted port is 0. Port 70000 does not fit a port number, and the expected rule names
    // none. A known protocol without a usable server keeps its tunnel line but gets no DHCP rules,
    // and an unknown protocol gets loopback alone even with a good address. ESP has a rule to
    // itself because ports need tcp or udp.
    const Row rows[] = {
        {{"10.0.0.1", "UDP"},
         base("kvov*") + kDhcp + "pass out quick inet proto udp from any to 10.0.0.1\n"},
        {{"10.0.0.1", "WireGuard"},
         base("kvwg*") + kDhcp + "pass out quick inet proto udp from any to 10.0.0.1\n"},
        {{"10.0.0.1", "TCP"},
         base("kvov*") + kDhcp + "pass out quick inet proto tcp from any to 10.0.0.1\n"},
        {{"10.0.0.1", "WireGuard", 51820},
         base("kvwg*") + kDhcp + "pass out quick inet proto udp from any to 10.0.0.1 port 51820\n"},
        {{"10.0.0.1", "WireGuard", 70000},
         base("kvwg*") + kDhcp + "pass out quick inet proto udp from any to 10.0.0.1\n"},
        {{"2001:db8::7", "IKEV"},
         base("ipsec*") + kDhcp +
             "pass out quick inet6 proto udp from any to 2001:db8::7 port { 500 4500 }\n"
             "pass out quick inet6 proto esp from any to 2001:db8::7\n"},
        {{"10.0.0.1", "IPSEC"},
         base("ipsec*") + kDhcp +
             "pass out quick inet proto udp from any to 10.0.0.1 port { 500 4500 }\n"
             "pass out quick inet proto esp from any to 10.0.0.1\n"},
        {{"10.0.0.1", "unknown"}, kBase},
        {{"", ""}, kBase},
        {{"", "UDP"}, base("kvov*")},
        {{"10.0.0.1; flush ruleset", "UDP"}, base("kvov*")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.policy.serverAddress + " " + row.policy.protocolSlug);
        auto text = pf::buildRuleText(row.policy);
        EXPECT_EQ(text, row.expected);
        // Whatever the builder writes, the pfctl stand-in's grammar takes.
        auto parsed = pf::PfRuleParser::parse(text);
        // A failed ASSERT ends the test at this row, while a mismatch above lets the later rows
        // run.
        ASSERT_TRUE(parsed.has_value()) << parsed.error().localizedDescription();
    }
}

// Rules 4 and 5 give the same match within a chain, as each is the other's reply. #1 stands last
// since drops follow the accepts, yet it keeps its number from the rule list.
TEST(FirewallPolicyTest, NftTextForTheKillSwitch) {
    auto rules = pf::PfRuleParser::parse(pf::buildRuleText({"10.0.0.1", "UDP"}));
    ASSERT_TRUE(rules.has_value());
    EXPECT_EQ(pf::NftWriter::replaceTable(*rules),
              R"(table inet korvexvpn {}
delete table inet korvexvpn
table inet korvexvpn {
	chain input {
		type filter hook input priority 0; policy drop;
		iifname "lo" counter accept comment "#2 pass quick on lo all"
		iifname "kvov*" counter accept comment "#3 pass quick on kvov* all"
		meta nfproto ipv4 meta l4proto udp th sport 67 th dport 68 counter accept comment "#4 pass out quick inet proto udp from any port 68 to any port 67"
		meta nfproto ipv4 meta l4proto udp th sport 67 th dport 68 counter accept comment "#5 pass in quick inet proto udp from any port 67 to any port 68"
		meta nfproto ipv4 meta l4proto udp ip saddr 10.0.0.1 counter accept comment "#6 pass out quick inet proto udp from any to 10.0.0.1"
		counter drop comment "#1 block drop all"
	}
	chain output {
		type filter hook output priority 0; policy drop;
		oifname "lo" counter accept comment "#2 pass quick on lo all"
		oifname "kvov*" counter accept comment "#3 pass quick on kvov* all"
		meta nfproto ipv4 meta l4proto udp th sport 68 th dport 67 counter accept comment "#4 pass out quick inet proto udp from any port 68 to any port 67"
		meta nfproto ipv4 meta l4proto udp th sport 68 th dport 67 counter accept comment "#5 pass in quick inet proto udp from any port 67 to any port 68"
		meta nfproto ipv4 meta l4proto udp ip daddr 10.0.0.1 counter accept comment "#6 pass out quick inet proto udp from any to 10.0.0.1"
		counter drop comment "#1 block drop all"
	}
}
)");
}

}  // namespace
