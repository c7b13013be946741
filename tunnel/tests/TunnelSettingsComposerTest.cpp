#include "TunnelSettingsComposer.h"

#include <gtest/gtest.h>

#include <optional>

#include "openvpn/OpenVPNProfile.h"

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

// The routes are those openvpn applies: the profile's pull-filter and
// route-nopull decide over the server's redirect-gateway as openvpn decides
// (checked against openvpn 2.6 in the lab), the profile's own redirect stays.
TEST(TunnelSettingsComposerTest, RedirectFollowsTheProfilesFiltersAndFlags) {
    const Env env = {{"trusted_ip", "10.99.0.1"}, {"ifconfig_local", "10.8.0.2"},
                     {"ifconfig_netmask", "255.255.255.0"}, {"route_vpn_gateway", "10.8.0.1"}};
    const std::string def1 = "PUSH: Received control message: 'PUSH_REPLY,route-gateway 10.8.0.1,redirect-gateway def1 bypass-dhcp,ping 2'";
    const std::string local = "PUSH: Received control message: 'PUSH_REPLY,redirect-gateway def1 local,ping 2'";
    const std::string none = "PUSH: Received control message: 'PUSH_REPLY,ping 2'";
    struct Row {
        const char* name;
        std::string profile;
        std::vector<std::string> pushed;
        bool redirects;
        bool bypass;
    };
    const Row rows[] = {
        {"pushed", "", {def1}, true, true},
        {"pull-filter ignore", "pull-filter ignore \"redirect-gateway\"\n", {def1}, false, false},
        {"pull-filter reject", "pull-filter reject \"redirect\"\n", {def1}, false, false},
        {"the first matching filter decides",
         "pull-filter accept \"redirect-gateway def1\"\npull-filter ignore \"redirect-gateway\"\n", {def1}, true, true},
        {"a filter for another option", "pull-filter ignore \"route \"\n", {def1}, true, true},
        {"route-nopull", "route-nopull\n", {def1}, false, false},
        {"the profile's own, with route-nopull", "route-nopull\nredirect-gateway def1\n", {none}, true, true},
        {"local: no route around the tunnel", "", {local}, true, false},
        {"!ipv4", "redirect-gateway def1\nredirect-gateway ipv6 !ipv4\n", {none}, false, false},
        {"redirect-private", "redirect-private def1\n", {none}, false, false},
        {"a reply continued over two messages",
         "",
         {"PUSH: Received control message: 'PUSH_REPLY,redirect-gateway def1,push-continuation 2'",
          "PUSH: Received control message: 'PUSH_REPLY,ping 2,push-continuation 1'"},
         true, true},
        {"a later reply replaces a finished one", "", {def1, none}, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto profile = OpenVPNProfile::parse("client\n" + row.profile);
        ASSERT_TRUE(profile) << profile.error().description();
        TunnelSettingsComposer composer;
        composer.setProfileRouting(TunnelSettingsComposer::ProfileRouting::of(*profile));
        for (const auto& line : row.pushed) composer.notePushReply(line);
        auto s = composer.compose(env);
        const auto& routes = s.ipv4Settings->includedRoutes;
        bool has = std::find(routes.begin(), routes.end(), netext::IPv4Route{"0.0.0.0", "128.0.0.0", "10.8.0.1"}) != routes.end() &&
                   std::find(routes.begin(), routes.end(), netext::IPv4Route{"128.0.0.0", "128.0.0.0", "10.8.0.1"}) != routes.end();
        EXPECT_EQ(has, row.redirects);
        const std::vector<netext::IPv4Route> bypass = {{"10.99.0.1", "255.255.255.255", ""}};
        EXPECT_EQ(s.ipv4Settings->excludedRoutes, row.bypass ? bypass : std::vector<netext::IPv4Route>());
    }
}

// openvpn numbers routes from 1 and names a "net_gateway" route's gateway as the
// machine's own: such a route goes around the tunnel; a gap is no end.
TEST(TunnelSettingsComposerTest, NetGatewayRoutesGoAroundTheTunnelAndGapsEndNothing) {
    const Env env = {{"ifconfig_local", "10.8.0.2"}, {"ifconfig_netmask", "255.255.255.0"},
                     {"route_vpn_gateway", "10.8.0.1"}, {"route_net_gateway", "192.168.1.1"},
                     {"route_network_1", "10.240.0.0"}, {"route_netmask_1", "255.255.255.0"}, {"route_gateway_1", "192.168.1.1"},
                     {"route_network_3", "10.77.0.0"}, {"route_netmask_3", "255.255.0.0"}, {"route_gateway_3", "10.8.0.1"}};
    auto s = TunnelSettingsComposer().compose(env);
    EXPECT_EQ(s.ipv4Settings->includedRoutes, (std::vector<netext::IPv4Route>{{"10.77.0.0", "255.255.0.0", "10.8.0.1"}}));
    EXPECT_EQ(s.ipv4Settings->excludedRoutes, (std::vector<netext::IPv4Route>{{"10.240.0.0", "255.255.255.0", "192.168.1.1"}}));
}

TEST(TunnelSettingsComposerTest, OnlyAFixedSetOfNamesIsReadWithinBounds) {
    using A = TunnelSettingsComposer::Admission;
    struct Row {
        std::string name;
        std::string value;
        A admission;
    };
    const std::string longValue(TunnelSettingsComposer::MaximumValue + 1, 'x');
    for (const auto& row : {Row{"ifconfig_local", "10.8.0.2", A::keep}, Row{"route_network_1000", "10.0.0.0", A::keep},
                            Row{"route_network_1001", "10.0.0.0", A::refuse}, Row{"route_ipv6_network_5000", "::/0", A::refuse},
                            Row{"route_network_0", "10.0.0.0", A::ignore}, Row{"route_network_01", "10.0.0.0", A::ignore},
                            Row{"dns_server_8_address_8", "10.0.0.1", A::keep}, Row{"dns_server_9_address_1", "10.0.0.1", A::ignore},
                            Row{"dns_server_1_resolve_domain_16", "corp.test", A::keep},
                            Row{"foreign_option_64", "dhcp-option DNS 10.0.0.1", A::keep},
                            Row{"foreign_option_65", "dhcp-option DNS 10.0.0.1", A::ignore},
                            Row{"dev", "eth0", A::ignore}, Row{"common_name", "server", A::ignore},
                            Row{"ifconfig_local", longValue, A::refuse}}) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(TunnelSettingsComposer::admit(row.name, row.value), row.admission);
    }
}

}  // namespace
}  // namespace korvex
