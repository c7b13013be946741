#include "TunnelSettingsComposer.h"

#include <gtest/gtest.h>

#include <optional>

namespace korvex {
namespace {

using Env = TunnelSettingsComposer::Environment;

TEST(TunnelSettingsComposerTest, ComposesPushedSettings) {
    const Env v4only = {{"dev", "tun0"}, {"tun_mtu", "1400"}, {"trusted_ip", "10.99.0.1"},
                        {"ifconfig_local", "10.8.0.2"}, {"ifconfig_netmask", "255.255.255.0"},
                        {"route_network_1", "10.77.0.0"}, {"route_netmask_1", "255.255.255.0"},
                        {"route_gateway_1", "10.8.0.1"}, {"route_vpn_gateway", "10.8.0.1"},
                        {"foreign_option_1", "dhcp-option DOMAIN probe.test"},
                        {"foreign_option_2", "dhcp-option DNS 10.8.0.53"}};
    Env both = v4only;
    both.insert({{"ifconfig_ipv6_local", "fd00:8:2::1000"}, {"ifconfig_ipv6_netbits", "64"},
                 {"route_ipv6_network_1", "fd00:77::/64"}, {"route_ipv6_gateway_1", "fd00:8:2::1"},
                 {"dns_server_1_address_1", "10.8.0.99"}, {"dns_server_2_address_1", "fd00:8:2::1"},
                 {"dns_server_2_resolve_domain_1", "corp.probe.test"}, {"dns_search_domain_1", "probe.test"}});
    Env noDns = {{"ifconfig_local", "10.8.0.6"}, {"ifconfig_remote", "10.8.0.5"}};

    TunnelSettingsComposer composer;
    auto a = composer.compose(v4only);
    EXPECT_EQ(a.tunnelRemoteAddress, "10.99.0.1");
    EXPECT_EQ(a.mtu, 1400);
    ASSERT_TRUE(a.ipv4Settings);
    EXPECT_EQ(a.ipv4Settings->addresses, std::vector<std::string>{"10.8.0.2"});
    EXPECT_EQ(a.ipv4Settings->includedRoutes, (std::vector<netext::IPv4Route>{{"10.77.0.0", "255.255.255.0", "10.8.0.1"}}));
    EXPECT_FALSE(a.ipv6Settings);
    ASSERT_TRUE(a.dnsSettings);
    EXPECT_EQ(a.dnsSettings->servers, std::vector<std::string>{"10.8.0.53"});
    EXPECT_EQ(a.dnsSettings->searchDomains, std::vector<std::string>{"probe.test"});

    auto b = composer.compose(both);
    ASSERT_TRUE(b.ipv6Settings);
    EXPECT_EQ(b.ipv6Settings->networkPrefixLengths, std::vector<int>{64});
    EXPECT_EQ(b.ipv6Settings->includedRoutes, (std::vector<netext::IPv6Route>{{"fd00:77::", 64, "fd00:8:2::1"}}));
    EXPECT_EQ(b.dnsSettings->servers, (std::vector<std::string>{"10.8.0.99", "fd00:8:2::1"})) << "dns beats dhcp-option";
    EXPECT_EQ(b.dnsSettings->matchDomains, std::vector<std::string>{"corp.probe.test"});

    auto c = composer.compose(noDns);
    EXPECT_FALSE(c.dnsSettings);
    EXPECT_EQ(c.ipv4Settings->subnetMasks, std::vector<std::string>{"255.255.255.255"});
    EXPECT_EQ(c.ipv4Settings->includedRoutes, (std::vector<netext::IPv4Route>{{"10.8.0.5", "255.255.255.255", ""}}));
}

TEST(TunnelSettingsComposerTest, RedirectGatewayComesFromThePushReply) {
    const Env env = {{"trusted_ip", "10.99.0.1"}, {"ifconfig_local", "10.8.0.2"},
                     {"ifconfig_netmask", "255.255.255.0"}, {"route_vpn_gateway", "10.8.0.1"}};
    struct Row { const char* push; bool redirects; };
    for (auto row : {Row{"PUSH: Received control message: 'PUSH_REPLY,redirect-gateway def1 ipv6,ping 2'", true},
                     Row{"PUSH: Received control message: 'PUSH_REPLY,redirect-gateway ipv6 !ipv4,ping 2'", false},
                     Row{"PUSH: Received control message: 'PUSH_REPLY,route 10.0.0.0,ping 2'", false}}) {
        SCOPED_TRACE(row.push);
        TunnelSettingsComposer composer;
        composer.notePushReply(row.push);
        auto s = composer.compose(env);
        bool has = std::find(s.ipv4Settings->includedRoutes.begin(), s.ipv4Settings->includedRoutes.end(),
                             netext::IPv4Route{"0.0.0.0", "128.0.0.0", "10.8.0.1"}) != s.ipv4Settings->includedRoutes.end();
        EXPECT_EQ(has, row.redirects);
        EXPECT_EQ(s.ipv4Settings->excludedRoutes.empty(), !row.redirects);
    }
}

// A profile's "route … net_gateway" reaches root as a route through the network's
// own gateway, which stays outside the tunnel; the tunnel's routes stay inside.
TEST(TunnelSettingsComposerTest, ARouteThroughTheNetworksGatewayStaysOutsideTheTunnel) {
    const Env env = {{"ifconfig_local", "10.8.0.2"}, {"ifconfig_netmask", "255.255.255.0"},
                     {"route_vpn_gateway", "10.8.0.1"}, {"route_net_gateway", "192.168.1.1"},
                     {"route_network_1", "10.77.0.0"}, {"route_netmask_1", "255.255.255.0"}, {"route_gateway_1", "10.8.0.1"},
                     {"route_network_2", "192.168.7.0"}, {"route_netmask_2", "255.255.255.0"},
                     {"route_gateway_2", "192.168.1.1"}};
    auto settings = TunnelSettingsComposer().compose(env);
    ASSERT_TRUE(settings.ipv4Settings);
    EXPECT_EQ(settings.ipv4Settings->includedRoutes,
              (std::vector<netext::IPv4Route>{{"10.77.0.0", "255.255.255.0", "10.8.0.1"}}));
    EXPECT_EQ(settings.ipv4Settings->excludedRoutes,
              (std::vector<netext::IPv4Route>{{"192.168.7.0", "255.255.255.0", ""}}));
}

// redirect-gateway ipv6 without an IPv6 address: IPv6 goes into the tunnel, where nothing carries it.
TEST(TunnelSettingsComposerTest, AnIPv6RedirectWithoutAnIPv6AddressTakesTheIPv6DefaultAnyway) {
    const Env v4 = {{"trusted_ip", "10.99.0.1"}, {"ifconfig_local", "10.8.0.2"}, {"ifconfig_netmask", "255.255.255.0"}};
    Env dual = v4;
    dual.insert({{"ifconfig_ipv6_local", "fd00:8:2::1000"}, {"ifconfig_ipv6_netbits", "64"},
                 {"route_ipv6_network_1", "2000::/4"}, {"route_ipv6_network_2", "fc00::/7"}});
    struct Row {
        const char* what;
        const char* push;
        const Env& env;
        std::optional<netext::IPv6Settings> expected;
    };
    const netext::IPv6Settings refused{{}, {}, {{"::", 0, ""}}, {}};
    const netext::IPv6Settings own{{"fd00:8:2::1000"}, {64}, {{"2000::", 4, ""}, {"fc00::", 7, ""}}, {}};
    const Row rows[] = {
        {"ipv6 flag, no address", "PUSH_REPLY,redirect-gateway def1 ipv6,ping 2", v4, refused},
        {"ipv6 alone, no address", "PUSH_REPLY,redirect-gateway ipv6 !ipv4", v4, refused},
        {"no ipv6 flag", "PUSH_REPLY,redirect-gateway def1,ping 2", v4, std::nullopt},
        {"ipv6 flag with an address: openvpn's routes", "PUSH_REPLY,redirect-gateway def1 ipv6", dual, own},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TunnelSettingsComposer composer;
        composer.notePushReply(row.push);
        EXPECT_EQ(composer.compose(row.env).ipv6Settings, row.expected);
    }
}

}  // namespace
}  // namespace korvex
