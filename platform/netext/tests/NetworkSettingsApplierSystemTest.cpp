// The applier in a network namespace of this test process's own, on one end
// of a veth pair: which IPv6 routing a tunnel's settings make beside the IPv4 default,
// and that its end, or the service's recovery from its record, takes it all away.

#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/FileUtilities.h"
#include "foundation/Process.h"
#include "netext/NetworkSettingsApplier.h"
#include "netext/RouteRecord.h"

namespace netext {
namespace {

namespace fs = std::filesystem;
// Root applies settings only to a device a tunnel of this process made, named so.
const std::string Device = "kvwg" + std::to_string(::getpid()) + "-0";

std::string ip(std::vector<std::string> arguments) {
    auto result = foundation::Process::run("/usr/sbin/ip", arguments, {}, std::chrono::seconds(10));
    return result && result->status == 0 ? result->standardOutput : "(ip failed)";
}

class NetworkSettingsApplierSystemTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The whole process moves into a namespace of its own: the host's routing is never touched.
        if (::geteuid() == 0 && ::unshare(CLONE_NEWNET) == 0) isolated() = true;
    }
    static bool& isolated() {
        static bool value = false;
        return value;
    }

    void SetUp() override {
        if (!isolated()) {
            const char* ci = std::getenv("CI");
            if (ci && std::string_view(ci) == "true") FAIL() << "needs root for a network namespace";
            GTEST_SKIP() << "needs root for a network namespace";
        }
        // Only the namespace's own loopback: nothing of the host's is in reach.
        ASSERT_EQ(ip({"-o", "link", "show"}).find(": lo:"), ip({"-o", "link", "show"}).find(':'));
        ASSERT_EQ(ip({"-o", "link", "show"}).find('\n'), ip({"-o", "link", "show"}).size() - 1);
        ASSERT_EQ(ip({"link", "add", Device, "type", "veth", "peer", "name", "kvt1"}), "");
        ASSERT_EQ(ip({"link", "set", "kvt1", "up"}), "");
        folder_ = fs::temp_directory_path() / ("kvapplier-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
        original_ = routing();
    }
    void TearDown() override {
        ip({"link", "del", Device});
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }

    NetworkSettingsApplier::Options options() const {
        NetworkSettingsApplier::Options o;
        o.resolverFile = (folder_ / "resolv.conf").string();
        o.routeRecordFile = routeRecordFile(folder_, ::getpid()).string();
        return o;
    }
    std::string record() const {
        return foundation::readOwnedFile(routeRecordFile(folder_, ::getpid()), ::geteuid(), 1 << 20).value_or("");
    }
    // Rules and routes of every table, but the kernel's own, which come and go with the device's addresses.
    static std::string routing() {
        std::string out = ip({"-6", "rule"}) + ip({"-4", "rule"});
        std::istringstream routes(ip({"-6", "route", "show", "table", "all"}) + ip({"-4", "route", "show", "table", "all"}));
        for (std::string line; std::getline(routes, line);)
            if (line.find("proto kernel") == std::string::npos) out += line + "\n";
        return out;
    }
    static std::string tunnelTable6() {
        return ip({"-6", "route", "show", "table", std::to_string(NetworkSettingsApplier::tunnelTable())});
    }

    fs::path folder_;
    std::string original_;
};

PacketTunnelNetworkSettings settingsOf(std::string remote, std::vector<IPv4Route> v4Routes,
                                       std::optional<IPv6Settings> v6 = std::nullopt) {
    PacketTunnelNetworkSettings s;
    s.tunnelRemoteAddress = std::move(remote);
    s.ipv4Settings = IPv4Settings{{"10.8.0.2"}, {"255.255.255.0"}, std::move(v4Routes), {}};
    s.ipv6Settings = std::move(v6);
    return s;
}

TEST_F(NetworkSettingsApplierSystemTest, IPv6IsRefusedBesideTheIPv4DefaultUnlessTheTunnelCarriesIt) {
    struct Case {
        const char* what;
        PacketTunnelNetworkSettings settings;
        const char* ipv6Default;        // the tunnel table's IPv6 default; empty: none
        bool serverKeptOutside;         // an IPv6 server looks main up
    };
    const Case cases[] = {
        {"openvpn's def1 halves, an IPv6 server",
         settingsOf("2001:db8::1", {{"0.0.0.0", "128.0.0.0", ""}, {"128.0.0.0", "128.0.0.0", ""}}),
         "unreachable default", true},
        {"a default of prefix 0", settingsOf("10.99.0.1", {{"0.0.0.0", "0.0.0.0", ""}}), "unreachable default", false},
        {"an IPv6 default without an IPv6 address",
         settingsOf("10.99.0.1", {{"10.77.0.0", "255.255.0.0", ""}}, IPv6Settings{{}, {}, {{"::", 0, ""}}, {}}),
         "unreachable default", false},
        {"a dual-stack full tunnel",
         settingsOf("10.99.0.1", {{"0.0.0.0", "0.0.0.0", ""}}, IPv6Settings{{"fd00:8::2"}, {64}, {{"::", 0, ""}}, {}}),
         "default dev kvwg", false},
        {"a split tunnel", settingsOf("10.99.0.1", {{"10.77.0.0", "255.255.0.0", ""}}), "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NetworkSettingsApplier applier(options());
        ASSERT_TRUE(applier.apply(Device, c.settings));
        auto rules = ip({"-6", "rule"});
        if (*c.ipv6Default) {
            EXPECT_NE(tunnelTable6().find(c.ipv6Default), std::string::npos) << tunnelTable6();
            EXPECT_NE(rules.find("5301:\tfrom all lookup main suppress_prefixlength 0 proto 75"), std::string::npos) << rules;
            EXPECT_NE(rules.find("5302:\tnot from all fwmark"), std::string::npos) << rules;
            EXPECT_NE(record().find("route 10 :: 0 - "), std::string::npos) << "the recovery finds it: " << record();
        } else {
            EXPECT_EQ(tunnelTable6(), "");
            EXPECT_EQ(rules.find("proto 75"), std::string::npos) << rules;
        }
        EXPECT_EQ(rules.find("to 2001:db8::1 lookup main") != std::string::npos, c.serverKeptOutside) << rules;
        applier.clear();
        EXPECT_EQ(routing(), original_);
        EXPECT_EQ(record(), "");
    }
}

// A tunnel killed before its end: the service undoes its record, and the machine's IPv6 is as it was.
TEST_F(NetworkSettingsApplierSystemTest, TheRecordOfAKilledTunnelTakesTheRefusalAway) {
    NetworkSettingsApplier applier(options());
    ASSERT_TRUE(applier.apply(Device, settingsOf("10.99.0.1", {{"0.0.0.0", "0.0.0.0", ""}})));
    ASSERT_NE(tunnelTable6().find("unreachable default"), std::string::npos);
    undoRouteRecord(folder_, ::getpid());
    EXPECT_EQ(tunnelTable6(), "");
    auto rules = ip({"-6", "rule"}) + ip({"-4", "rule"});
    EXPECT_EQ(rules.find("proto 75"), std::string::npos) << rules;
    applier.clear();
    EXPECT_EQ(routing(), original_);
}

}  // namespace
}  // namespace netext
