/*
 * Checks the two steps that point a profile at the relay: parse collects the scramble option and
 * the upstream servers, then render writes the profile back with a local port for each upstream.
 * Output is compared byte for byte, so line ends and untouched lines must survive as they were.
 */
#include "ScrambleProfile.h"

#include <gtest/gtest.h>

namespace korvex {
namespace {

TEST(ScrambleProfileTest, ServerLinesPointAtTheRelayAndScrambleLinesGo) {
    const std::string profile =
        "client\r\n"
        "proto tcp\r\n"
        "port 443\r\n"
        "scramble obfuscate \"k y\"\r\n"
        "remote a.example\r\n"
        "remote b.example 1195 udp\r\n"
        "<connection>\r\n"
        "remote c.example\r\n"
        "proto udp6\r\n"
        "</connection>\r\n"
        "<ca>\r\n"
        "remote not.a.server\r\n"
        "</ca>\r\n";
    auto parsed = ScrambleProfile::parse(profile);
    ASSERT_TRUE(parsed.relayed());
    EXPECT_EQ(parsed.option().scramble, (Scramble{4, 3, "k y"}));
    // Host, port, TCP flag, proxy flag. a.example takes port 443 and tcp from the global lines,
    // b.example has its own port and protocol, and c.example takes the global port but the block's
    // udp6, though that line follows it. The remote inside the ca block is inline data, not a
    // server.
    const std::vector<RelayUpstream> expected = {
        {"a.example", "443", true, false}, {"b.example", "1195", false, false}, {"c.example", "443", false, false}};
    EXPECT_EQ(parsed.upstreams(), expected);
    // Ports pair with upstreams by position: 4001 stands for a.example, 4002 for b.example, 4003
    // for c.example.
    const std::uint16_t ports[] = {4001, 4002, 4003};
    EXPECT_EQ(parsed.render(ports),
              "client\r\n"
              "proto tcp\r\n"
              "port 443\r\n"
              "remote 127.0.0.1 4001 tcp4-client\r\n"
              "remote 127.0.0.1 4002 udp4\r\n"
              "<connection>\r\n"
              "remote 127.0.0.1 4003 udp4\r\n"
              "proto udp6\r\n"
              "</connection>\r\n"
              "<ca>\r\n"
              "remote not.a.server\r\n"
              "</ca>\r\n");
}

TEST(ScrambleProfileTest, WebProxyIsRelayedAndItsServersStay) {
    auto parsed = ScrambleProfile::parse(
        "proto tcp-client\nremote vpn.example 443\nhttp-proxy proxy.example 3128 auth.txt basic\nscramble xorptrpos\n");
    ASSERT_TRUE(parsed.relayed());
    // With a web proxy the client connects to the proxy, so that is the only upstream. The remote
    // line has to stay, as it names the server the proxy is asked for.
    EXPECT_EQ(parsed.upstreams(), (std::vector<RelayUpstream>{{"proxy.example", "3128", true, true}}));
    const std::uint16_t ports[] = {5000};
    EXPECT_EQ(parsed.render(ports),
              "proto tcp-client\nremote vpn.example 443\nhttp-proxy 127.0.0.1 5000 \"auth.txt\" \"basic\"\n");
}

TEST(ScrambleProfileTest, WithoutAScrambleOnlyTheScrambleLinesGo) {
    for (std::string profile : {"remote a.example 1194\nscramble none\n", "remote a.example 1194\nscramble XORMASK k\n",
                                "remote a.example 1194\n<scramble>\nreverse\n</scramble>\nscramble none\n"}) {
        // In the last profile the later "scramble none" decides, not the block before it, and both
        // are removed.
        auto parsed = ScrambleProfile::parse(profile);
        EXPECT_FALSE(parsed.relayed()) << profile;
        // Without a relay there are no ports to fill in, so the list is empty.
        EXPECT_EQ(parsed.render({}), "remote a.example 1194\n") << profile;
    }
}

// A comment starts wherever a word may, as openvpn reads it: its words are no port.
TEST(ScrambleProfileTest, ACommentAfterAServerIsNoPartOfIt) {
    auto parsed = ScrambleProfile::parse("proto tcp\nport 443\nremote a.example # the main server\nscramble reverse\n");
    ASSERT_TRUE(parsed.relayed());
    EXPECT_EQ(parsed.upstreams(), (std::vector<RelayUpstream>{{"a.example", "443", true, false}}));
}

}  // namespace
}  // namespace korvex
