/*
 * Tests how a provider's dictionary becomes a checked WireGuard peer configuration, and what is
 * then derived from it: the text for wg, the timeouts and the tunnel's network settings. The
 * configuration tests start from one valid dictionary and change single entries, so each outcome
 * can be traced to its change. Device naming is checked separately, since it depends on two
 * numbers alone.
 */
#include <gtest/gtest.h>

#include "WireGuardAddresses.h"
#include "WireGuardTunnelProvider.h"

namespace korvex {
namespace {

// The two keys differ, so swapping the private and the public one would break the exact text
// comparison further down.
const std::string Key = "SxoGzfj58XIs1ox1EQhgthEf9QGhJ7TbzXJ5TF1WGHk=";
const std::string OtherKey = "8yXgdxdb9xKRLTflc+14AKKZMLOB4jKwR2PMK4t8uko=";

// Returns a new dictionary on each call, so a test can alter its copy without affecting another.
// The first allowed range lies within the second, and both must be kept in this order in the
// written text.
foundation::Dictionary valid() {
    return {{"privateKey", Key},
            {"serverPublicKey", OtherKey},
            {"endpointHost", "10.231.0.1"},
            {"endpointPort", 51820},
            {"address", "10.235.0.2/32"},
            {"allowedIPs", foundation::Array{foundation::Value("10.235.0.0/24"), foundation::Value("0.0.0.0/0")}},
            {"dns", foundation::Array{foundation::Value("10.9.9.9")}},
            {"keepalive", 5}};
}

// These values end up in line-based text for wg, where a line break inside one would begin a new
// directive. Each case therefore replaces one entry and expects the whole configuration to be
// refused, not trimmed or partly accepted.
TEST(WireGuardPeerConfigurationTest, OnlyKeysAddressesAndPortsReachWg) {
    struct Case {
        const char* what;
        const char* key;
        foundation::Value value;
    };
    // The first case swaps the key's last character for a line break, which keeps the length at
    // 44, so a length check alone would not catch it.
    const Case cases[] = {
        {"a key with a line break", "privateKey", Key.substr(0, 43) + "\n"},
        {"a key followed by a directive", "serverPublicKey", OtherKey + "\nEndpoint = 1.2.3.4:1"},
        {"a host name endpoint", "endpointHost", "wg.example.com"},
        {"an endpoint with a port", "endpointHost", "10.0.0.1:51820"},
        {"port zero", "endpointPort", 0},
        {"port too large", "endpointPort", 65536},
        {"an address without a prefix", "address", "10.235.0.2"},
        {"a prefix too long", "address", "10.235.0.2/33"},
        {"an allowed address with a directive", "allowedIPs",
         foundation::Array{foundation::Value("10.0.0.0/8\nPostUp = true")}},
        {"no allowed address", "allowedIPs", foundation::Array{}},
        {"an IPv6 prefix too long", "allowedIPs", foundation::Array{foundation::Value("fd00::/129")}},
        {"an IPv6 allowed address with a directive", "allowedIPs",
         foundation::Array{foundation::Value("::/0\nPostUp = true")}},
        {"a second address that is not one", "address", "10.235.0.2/32, fd00::2"},
        {"an empty second address", "address", "10.235.0.2/32,"},
        {"a resolver that is not an address", "dns", foundation::Array{foundation::Value("ns.example.com")}},
    };
    // The unchanged dictionary has to pass first; otherwise the refusals below could come from
    // some other entry.
    ASSERT_TRUE(WireGuardPeerConfiguration::fromProviderConfiguration(valid()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto configuration = valid();
        configuration[c.key] = c.value;
        EXPECT_FALSE(WireGuardPeerConfiguration::fromProviderConfiguration(configuration));
    }
    // A missing private key is refused, whereas a missing keepalive is filled with a default.
    auto missing = valid();
    missing.erase("privateKey");
    EXPECT_FALSE(WireGuardPeerConfiguration::fromProviderConfiguration(missing));
}

// A dual-stack answer, as wg-quick reads one: both families on the device and in the routes.
TEST(WireGuardPeerConfigurationTest, ADualStackAnswerIsTakenAndMakesBothFamiliesSettings) {
    auto configuration = valid();
    // The list has a space after its comma here; a case further down has none, and both forms must
    // parse.
    configuration["address"] = "10.235.0.2/32, fd00:4b:235::2/128";
    configuration["allowedIPs"] = foundation::Array{foundation::Value("0.0.0.0/0"), foundation::Value("::/0")};
    configuration["dns"] = foundation::Array{foundation::Value("fd00:4b:235::1")};
    auto parsed = WireGuardPeerConfiguration::fromProviderConfiguration(configuration);
    ASSERT_TRUE(parsed) << parsed.error().localizedDescription();
    EXPECT_NE(parsed->wgConfiguration().find("AllowedIPs = 0.0.0.0/0, ::/0\n"), std::string::npos);

    // An empty v4 or v6 means that family gets no settings at all, which is different from
    // settings with empty route lists.
    struct Case {
        const char* what;
        std::string addresses;
        std::vector<std::string> allowed;
        std::string endpoint;
        std::optional<netext::IPv4Settings> v4;
        std::optional<netext::IPv6Settings> v6;
    };
    const Case cases[] = {
        {"dual-stack, everything", "10.235.0.2/32, fd00:4b:235::2/128", {"0.0.0.0/0", "::/0"}, "10.231.0.1",
         netext::IPv4Settings{{"10.235.0.2"}, {"255.255.255.255"}, {{"0.0.0.0", "0.0.0.0", ""}}, {{"10.231.0.1", "255.255.255.255", ""}}},
         netext::IPv6Settings{{"fd00:4b:235::2"}, {128}, {{"::", 0, ""}}, {}}},
        {"IPv4 alone, everything", "10.235.0.2/32", {"0.0.0.0/0"}, "10.231.0.1",
         netext::IPv4Settings{{"10.235.0.2"}, {"255.255.255.255"}, {{"0.0.0.0", "0.0.0.0", ""}}, {{"10.231.0.1", "255.255.255.255", ""}}},
         std::nullopt},
        {"split, an IPv6 endpoint outside", "10.235.0.2/24,fd00::2/64", {"10.235.0.0/24", "fd00::/64"}, "2001:db8::1",
         netext::IPv4Settings{{"10.235.0.2"}, {"255.255.255.0"}, {{"10.235.0.0", "255.255.255.0", ""}}, {}},
         netext::IPv6Settings{{"fd00::2"}, {64}, {{"fd00::", 64, ""}}, {}}},
        {"an IPv6 endpoint inside", "fd00::2/128", {"::/0"}, "2001:db8::1", std::nullopt,
         netext::IPv6Settings{{"fd00::2"}, {128}, {{"::", 0, ""}}, {{"2001:db8::1", 128, ""}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<AddressPrefix> allowed;
        // Parse results are dereferenced directly here and below, so a new row must hold prefixes
        // that parse.
        for (const auto& text : c.allowed) allowed.push_back(*parseAddressPrefix(text));
        auto settings = wireGuardNetworkSettings(*parseAddressPrefixList(c.addresses), allowed, c.endpoint);
        EXPECT_EQ(settings.tunnelRemoteAddress, c.endpoint);
        EXPECT_EQ(settings.ipv4Settings, c.v4);
        EXPECT_EQ(settings.ipv6Settings, c.v6);
    }
}

TEST(WireGuardPeerConfigurationTest, WritesWgsFileWithDefaultsForWhatIsLeftOut) {
    auto configuration = valid();
    // The dictionary sets 5, so without this removal the default of 25 would not show in the text.
    configuration.erase("keepalive");
    auto parsed = WireGuardPeerConfiguration::fromProviderConfiguration(configuration);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->handshakeTimeout, 30);
    EXPECT_EQ(parsed->firstHandshakeTimeout, 30) << "the first handshake waits as long as any other";
    EXPECT_EQ(parsed->staleAfter, 180) << "a handshake older than 180 s is a drop";
    // The comparison covers order, spacing and the blank line between sections. The address and
    // the resolver are in the dictionary but have no line in this text.
    EXPECT_EQ(parsed->wgConfiguration(),
              "[Interface]\nPrivateKey = " + Key + "\n\n[Peer]\nPublicKey = " + OtherKey +
                  "\nEndpoint = 10.231.0.1:51820\nAllowedIPs = 10.235.0.0/24, 0.0.0.0/0\nPersistentKeepalive = 25\n");
}

// The first wait is the smaller of the two settings: 6 against 8 stays 6, while 600 against 8 is
// cut to 8.
TEST(WireGuardPeerConfigurationTest, TheFirstHandshakeWaitsNoLongerThanAnyOther) {
    auto configuration = valid();
    configuration["handshakeTimeout"] = 8;
    configuration["firstHandshakeTimeout"] = 6;
    auto parsed = WireGuardPeerConfiguration::fromProviderConfiguration(configuration);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->firstHandshakeTimeout, 6);
    EXPECT_EQ(parsed->handshakeTimeout, 8) << "redials keep their own wait";
    configuration["firstHandshakeTimeout"] = 600;
    parsed = WireGuardPeerConfiguration::fromProviderConfiguration(configuration);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->firstHandshakeTimeout, 8);
}

// Linux interface names hold at most 15 characters. The first name uses 14, but 4194304 and 12345
// written out the same way would take 17, so the name has to be shortened. Names for different
// first numbers must still differ when the second is equal.
TEST(WireGuardTunnelProviderTest, DeviceNamesFitTheKernelsLimitForEveryProcess) {
    EXPECT_EQ(WireGuardTunnelProvider::deviceNameFor(4194304, 99), "kvwg4194304-99");
    EXPECT_LE(WireGuardTunnelProvider::deviceNameFor(4194304, 12345).size(), 15u);
    EXPECT_NE(WireGuardTunnelProvider::deviceNameFor(12, 3), WireGuardTunnelProvider::deviceNameFor(123, 3));
}

}  // namespace
}  // namespace korvex
