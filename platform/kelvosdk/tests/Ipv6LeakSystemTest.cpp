// IPv6 beside a tunnel that takes the IPv4 default: the lab's client has an IPv6
// default route on its link, and the server namespace counts every IPv6 packet
// to an address beyond the servers that arrives there, outside every tunnel.
// The probe is counted before a connect (so it works), never while connected,
// and again once the tunnel has ended.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "LabDialTest.h"
#include "WireGuardLabTest.h"
#include "kelvosdk/IkeDialer.h"
#include "kelvosdk/OpenVPNDialer.h"
#include "support/vpnlab/VpnLabEnvironment.h"

namespace kelvosdk {
namespace {

using namespace std::chrono_literals;
using support::VpnLab;

const auto* labEnvironment = ::testing::AddGlobalTestEnvironment(new support::VpnLabEnvironment);

struct Probe {
    bool answered = false;
    std::uint64_t onOuterLink = 0;
};

// Pings the address beyond the servers over IPv6 from the client.
Probe probeIPv6() {
    auto* lab = support::VpnLabEnvironment::lab();
    auto before = lab->outerLinkIPv6Probes();
    bool answered = lab->ping(VpnLab::BeyondTunnelsAddress6);
    return {answered, lab->outerLinkIPv6Probes() - before};
}

// The client's IPv6 routes and rules of every table, without the kernel's own.
std::string ipv6Routing() {
    auto* lab = support::VpnLabEnvironment::lab();
    std::string out = lab->ipInClient({"-6", "rule", "show"}).output;
    std::istringstream routes(lab->ipInClient({"-6", "route", "show", "table", "all"}).output);
    for (std::string line; std::getline(routes, line);)
        if (line.find("proto kernel") == std::string::npos) out += line + "\n";
    return out;
}

// Before the connect: the probe leaves on the client's link and is answered.
void expectProbeWorksOutside(const char* when) {
    SCOPED_TRACE(when);
    auto probe = probeIPv6();
    EXPECT_TRUE(probe.answered);
    EXPECT_GT(probe.onOuterLink, 0u) << "the lab counts the probe on the client's link";
}

// While connected: nothing of the probe reaches the client's link.
void expectNoIPv6Outside(bool carriedByTunnel) {
    auto probe = probeIPv6();
    EXPECT_EQ(probe.onOuterLink, 0u) << "IPv6 left beside the tunnel";
    EXPECT_EQ(probe.answered, carriedByTunnel)
        << (carriedByTunnel ? "the tunnel carries IPv6" : "IPv6 is refused") << "\n"
        << ipv6Routing() << support::VpnLabEnvironment::lab()->ipInClient({"-6", "addr"}).output;
}

// After the end: the machine's IPv6 default route works again, and the tunnel's IPv6 routing is gone.
void expectIPv6RestoredAfter(const std::string& original) {
    EXPECT_TRUE(support::eventually([&] { return ipv6Routing() == original; }, 10s)) << ipv6Routing();
    expectProbeWorksOutside("after the tunnel ended");
}

class OpenVPNIpv6Test : public LabDialTest {
protected:
    void SetUp() override {
        KORVEX_REQUIRE_VPN_LAB();
        startService("v6-ovpn-");
        if (HasFatalFailure()) return;
        profiles_ = lab()->work() / ("v6-profiles-" + std::to_string(counter()++));
        std::filesystem::create_directories(profiles_);
        OpenVPNDialer::Settings settings;
        settings.profileDirectory = profiles_;
        settings.statisticsInterval = 200ms;
        makeManager(labConfiguration(), OpenVPNDialer::make(settings));
    }
    void TearDown() override {
        LabDialTest::TearDown();
        if (lab()) (void)lab()->restartServer("udp");
    }
    void writeProfile(const std::string& extra) {
        std::ofstream(profiles_ / ("nas-" + std::to_string(VpnLab::DataCentre) + ".ovpn")) << lab()->clientProfile() << extra;
    }
    std::filesystem::path profiles_;
};

TEST_F(OpenVPNIpv6Test, NoIPv6LeavesBesideAFullTunnelAndPushedIPv6IsCarried) {
    struct Case {
        const char* what;
        bool serverPushesIPv6;  // redirect-gateway def1 ipv6 and an IPv6 address, else def1 alone
        const char* profile;
        bool carriesIPv6;
    };
    const Case cases[] = {
        {"an IPv4-only full tunnel", false, "", false},
        {"block-ipv6 beside an IPv4-only full tunnel", false, "block-ipv6\n", false},
        {"block-ipv6 with redirect-gateway def1 ipv6", true, "block-ipv6\n", false},
        {"a dual-stack full tunnel", true, "", true},
    };
    const auto original = ipv6Routing();
    std::size_t connects = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeProfile(c.profile);
        ASSERT_TRUE(lab()->startFullTunnelServer("udp", c.serverPushesIPv6));
        expectProbeWorksOutside("before the connect");
        connect(KelvoProperties::initWithCity(city_, KelvoProtocol("UDP")));
        ASSERT_TRUE(heard("connect", ++connects)) << ::testing::PrintToString(delegate_->names());
        EXPECT_TRUE(lab()->ping(VpnLab::BeyondTunnelsAddress)) << "IPv4 goes through the tunnel";
        expectNoIPv6Outside(c.carriesIPv6);
        manager_->disconnectVPN();
        ASSERT_TRUE(heard("disconnect", connects));
        expectIPv6RestoredAfter(original);
    }
}

class WireGuardIpv6Test : public WireGuardLabTest {};

TEST_F(WireGuardIpv6Test, AnIPv4OnlyFullTunnelRefusesIPv6AndADualStackAnswerCarriesIt) {
    struct Case {
        const char* what;
        std::vector<std::string> allowed;
        std::string address;
        bool carriesIPv6;
    };
    const std::string v4 = std::string(VpnLab::WireGuardClientAddress) + "/32";
    const Case cases[] = {
        {"an IPv4-only full tunnel", {"0.0.0.0/0"}, v4, false},
        {"a dual-stack answer", {"0.0.0.0/0", "::/0"}, v4 + ", " + std::string(VpnLab::WireGuardClientAddress6) + "/128", true},
    };
    const auto original = ipv6Routing();
    std::size_t connects = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard lock(mutex_);
            server_.allowedIPs = c.allowed;
            server_.clientAddress = c.address;
        }
        // The dialler keeps the route's answers with its key: a fresh keychain asks the route anew.
        keychain_ = std::make_shared<keychain::MemoryStore>();
        settings_.keychainStore = keychain_;
        expectProbeWorksOutside("before the connect");
        connect();
        ASSERT_TRUE(heard("connect", ++connects)) << ::testing::PrintToString(delegate_->names());
        EXPECT_TRUE(lab()->ping(VpnLab::BeyondTunnelsAddress)) << "IPv4 goes through the tunnel";
        if (c.carriesIPv6) {
            EXPECT_TRUE(lab()->ping(VpnLab::WireGuardServerTunnel6));
        }
        expectNoIPv6Outside(c.carriesIPv6);
        manager_->disconnectVPN();
        ASSERT_TRUE(heard("disconnect", connects));
        expectIPv6RestoredAfter(original);
    }
}

class IkeIpv6Test : public LabDialTest {
protected:
    void SetUp() override {
        heardWithin_ = 60s;
        KORVEX_REQUIRE_VPN_LAB();
        ASSERT_TRUE(lab()->startIkeServer());
        startService("v6-ike-");
        if (HasFatalFailure()) return;
        auto configuration = labConfiguration();
        configuration.ipsecSharedSecret = std::string(VpnLab::IkeSharedSecret);
        OpenVPNDialer::Settings openvpn;
        openvpn.profileDirectory = lab()->profileFolder();
        IkeDialer::Settings ike;
        ike.caFile = lab()->caFile();
        ike.statisticsInterval = 200ms;
        makeManager(configuration, OpenVPNDialer::make(openvpn, IkeDialer::make(ike)), std::string(VpnLab::IkeServerName));
    }
    void TearDown() override {
        const bool started = service_ != nullptr;
        LabDialTest::TearDown();
        if (started) {
            EXPECT_TRUE(lab()->stopIkeServer());
        }
    }
};

// The lab's IKE servers hand out IPv4 alone and carry everything.
TEST_F(IkeIpv6Test, AnIPv4OnlyFullTunnelRefusesIPv6OverBothProtocols) {
    const auto original = ipv6Routing();
    std::size_t connects = 0;
    for (const char* protocol : {"IKEV", "IPSEC"}) {
        SCOPED_TRACE(protocol);
        expectProbeWorksOutside("before the connect");
        connect(KelvoProperties::initWithCity(city_, KelvoProtocol(protocol)));
        ASSERT_TRUE(heard("connect", ++connects)) << ::testing::PrintToString(delegate_->names());
        EXPECT_TRUE(lab()->ping(VpnLab::IkeTunnelAddress)) << "IPv4 goes through the tunnel";
        expectNoIPv6Outside(false);
        manager_->disconnectVPN();
        ASSERT_TRUE(heard("disconnect", connects));
        expectIPv6RestoredAfter(original);
    }
}

// A server that hands out IPv6 too: charon applies the address, and the tunnel carries IPv6.
TEST_F(IkeIpv6Test, AnIPv6VirtualAddressIsAppliedAndCarriesIPv6) {
    const auto original = ipv6Routing();
    placeServer(std::string(VpnLab::IkeServerName), std::string(VpnLab::IkeDualStackServerAddress));
    expectProbeWorksOutside("before the connect");
    connect(KelvoProperties::initWithCity(city_, KelvoProtocol("IKEV")));
    ASSERT_TRUE(heard("connect")) << ::testing::PrintToString(delegate_->names());
    EXPECT_NE(lab()->ipInClient({"-6", "addr"}).output.find("inet6 " + std::string(VpnLab::IkeClientPrefix6)),
              std::string::npos)
        << lab()->ipInClient({"-6", "addr"}).output;
    EXPECT_TRUE(lab()->ping(VpnLab::IkeTunnelAddress)) << "IPv4 goes through the tunnel";
    expectNoIPv6Outside(true);
    manager_->disconnectVPN();
    ASSERT_TRUE(heard("disconnect"));
    expectIPv6RestoredAfter(original);
}

}  // namespace
}  // namespace kelvosdk
