/*
 * Checks a tunnel that takes all IPv4 traffic: what goes through it, what stays outside, and that
 * the client's routes and rules come back after a disconnect, a crash or a refused route. The
 * fixture records the complete routing state as text before a test connects, and the tests compare
 * later snapshots with such a record. Restoration can finish after the delegate's event, so these
 * comparisons are polled. The last test narrows the allowed addresses to meet a route that already
 * exists.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <sys/stat.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <thread>
#include <sstream>

#include "WireGuardLabTest.h"

namespace kelvosdk {
namespace {

const auto* labEnvironment = ::testing::AddGlobalTestEnvironment(new support::VpnLabEnvironment);

// The answer VPN services hand out: everything through the tunnel.
class WireGuardFullTunnelSystemTest : public WireGuardLabTest {
protected:
    void SetUp() override {
        WireGuardLabTest::SetUp();
        // A skip or a fatal failure in the base SetUp returns from that function alone, so it has
        // to be tested for here before the lab is used.
        if (IsSkipped() || HasFatalFailure()) return;
        server_.allowedIPs = {"0.0.0.0/0"};
        settings_.staleAfter = 180;
        // The baseline is taken with the service running but no tunnel up, so whatever a tunnel
        // adds shows as a difference.
        original_ = routing();
        ASSERT_NE(original_.find("default via " + std::string(support::VpnLab::ClientGateway)), std::string::npos)
            << "the lab's client has a default route: " << original_;
    }

    // Every route of every table and every rule of the client, both families; but
    // IPv6's link-local routes, which the kernel adds when a fresh link's address settles.
    std::string routing() const {
        std::string out;
        for (const auto& family : {"-4", "-6"}) {
            out += lab()->ipInClient({family, "rule", "show"}).output;
            // Asking for all tables matters because policy routing can put routes outside the main
            // table, where a plain listing would miss leftovers.
            std::istringstream routes(lab()->ipInClient({family, "route", "show", "table", "all"}).output);
            for (std::string line; std::getline(routes, line);)
                if (std::string_view(family) == "-4" || line.find("proto kernel") == std::string::npos) out += line + "\n";
        }
        return out;
    }
    // Builds the name of the client's link from the lab's name without its first four characters:
    // a lab called "abcd12" would give "v12c".
    std::string underlyingLink() const { return "v" + lab()->name().substr(4) + "c"; }

    // Reads the kernel's transmit counter. Parsing stops at the trailing newline, and output
    // without digits leaves the result at 0.
    std::uint64_t sentBytes(const std::string& device) const {
        auto text = lab()->execInClient({"/bin/cat", "/sys/class/net/" + device + "/statistics/tx_bytes"}).output;
        std::uint64_t bytes = 0;
        std::from_chars(text.data(), text.data() + text.size(), bytes);
        return bytes;
    }

    // wg prints the peer's key, a tab and the handshake time in seconds. The number after the
    // first tab is used, so this reads the first peer; 0 means no handshake or no output.
    std::int64_t latestHandshake(const std::string& device) const {
        auto text = lab()->execInClient({"/usr/bin/wg", "show", device, "latest-handshakes"}).output;
        auto tab = text.find('\t');
        std::int64_t at = 0;
        if (tab != std::string::npos) std::from_chars(text.data() + tab + 1, text.data() + text.size(), at);
        return at;
    }

    bool routingIsOriginal() const { return routing() == original_; }

    std::string original_;
};

TEST_F(WireGuardFullTunnelSystemTest, RoutesEverythingButItsEndpointThroughTheTunnelAndPutsAllBack) {
    connect();
    ASSERT_TRUE(heard("connect"));
    auto up = devices();
    ASSERT_EQ(up.size(), 1u);
    const auto& device = up[0];

    // "route get" asks the kernel which route it would choose for one address, so rules and extra
    // tables count, unlike in a listing. If the endpoint went into the tunnel, encrypted packets
    // would be sent back into the device that made them.
    auto endpoint = lab()->ipInClient({"route", "get", std::string(support::VpnLab::ServerAddress)}).output;
    EXPECT_NE(endpoint.find("via " + std::string(support::VpnLab::ClientGateway) + " dev " + underlyingLink()),
              std::string::npos)
        << "the endpoint stays outside the tunnel: " << endpoint;
    auto beyond = lab()->ipInClient({"route", "get", std::string(support::VpnLab::BeyondTunnelsAddress)}).output;
    EXPECT_NE(beyond.find("dev " + device), std::string::npos) << beyond;
    EXPECT_NE(lab()->ipInClient({"route", "show", "default"}).output.find(
                  "default via " + std::string(support::VpnLab::ClientGateway)),
              std::string::npos)
        << "the machine's default route is kept beside the tunnel's";
    // The server namespace drops this address on the client's link: an answer came through the tunnel.
    EXPECT_TRUE(lab()->ping(support::VpnLab::BeyondTunnelsAddress));
    EXPECT_TRUE(lab()->ping(support::VpnLab::WireGuardServerTunnel));

    // A loop would send each packet again and again; keepalives and a ping are a few kilobytes.
    auto before = sentBytes(device);
    std::this_thread::sleep_for(3s);
    // The limit is 65536 bytes over the three seconds, well above keepalives and far below what a
    // loop would produce.
    EXPECT_LT(sentBytes(device) - before, 64u * 1024) << "the device's sent bytes stay bounded";

    // Handshakes are made again (WireGuard's rekey, a redial); one made under the tunnel's
    // routes must still reach the server. The peer set anew, as a redial sets it, handshakes at once.
    auto first = latestHandshake(device);
    // A time of 0 would let any handshake pass as a newer one, so the first must be known.
    ASSERT_GT(first, 0);
    std::this_thread::sleep_for(1100ms);  // handshake times count in whole seconds
    const auto conf = lab()->work() / "full-tunnel-peer.conf";
    {
        auto shown = lab()->execInClient({"wg", "showconf", device});
        ASSERT_TRUE(shown.ok()) << shown.error;
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before setconf reads it.
        std::ofstream(conf) << shown.output;
        ::chmod(conf.c_str(), 0600);
    }
    // Loads the device's own configuration back into it, which sets the peer anew without changing
    // its keys or endpoint.
    ASSERT_TRUE(lab()->execInClient({"wg", "setconf", device, conf.string()}).ok());
    // The shown configuration contains the device's private key, so the file is kept no longer
    // than needed.
    std::filesystem::remove(conf);
    EXPECT_TRUE(support::eventually([&] { return latestHandshake(device) > first; }, 20s)) << "a fresh handshake";
    EXPECT_TRUE(lab()->ping(support::VpnLab::BeyondTunnelsAddress));
    EXPECT_EQ(manager_->getCurrentVPNStatus(), 3);

    manager_->disconnectVPN();
    ASSERT_TRUE(heard("disconnect"));
    EXPECT_TRUE(support::eventually([&] { return routingIsOriginal(); }, 10s)) << routing();
    EXPECT_EQ(support::readTextFile(service_->resolver()), support::LabService::OriginalResolver);
}

// Kills the tunnel program, the service, or both, and expects the same clean routing each time.
TEST_F(WireGuardFullTunnelSystemTest, AKilledTunnelOrServiceLeavesTheOriginalRoutesAndRules) {
    struct Case {
        const char* what;
        bool service;  // else the tunnel program alone
        bool tunnelsToo;
    };
    const Case cases[] = {
        {"the tunnel program", false, true},
        {"the service alone", true, false},
        {"the service and its tunnels", true, true},
    };
    // The delegate is kept across the cases, so events are counted in total. Each pass adds one
    // connect and one disconnect, which is why the same number serves for both.
    std::size_t connects = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        connect();
        ASSERT_TRUE(heard("connect", ++connects));
        ASSERT_TRUE(lab()->ping(support::VpnLab::BeyondTunnelsAddress));
        // Makes sure the tunnel really changed the routing; otherwise the comparison at the end
        // would prove nothing.
        ASSERT_FALSE(routingIsOriginal());
        // The pid is looked up while the tunnel is surely running, since killing the service may
        // end it too.
        pid_t tunnel = lab()->clientProcessOf("KorvexPacketTunnel");
        ASSERT_GT(tunnel, 0);
        // The service goes first, so in the last case it is no longer there to tidy up after the
        // tunnel.
        if (c.service) service_->kill();
        if (c.tunnelsToo) {
            ASSERT_EQ(::kill(tunnel, SIGKILL), 0);
        }
        ASSERT_TRUE(heard("disconnect", connects)) << "the loss is a drop";
        // When the service alone is killed, nothing here signals the tunnel: it has to end by
        // itself within the 20 seconds.
        ASSERT_TRUE(support::eventually([&] { return lab()->clientProcessOf("KorvexPacketTunnel") == 0; }, 20s));
        if (c.service) {
            auto restarted = service_->start();
            ASSERT_TRUE(restarted) << restarted.error().localizedDescription();
        }
        // Read after the restart, so anything the service puts right when it starts counts as
        // well.
        EXPECT_TRUE(support::eventually([&] { return routingIsOriginal(); }, 10s)) << routing();
        // Pings the server's address outside the tunnel, which needs the machine's ordinary
        // default route.
        EXPECT_TRUE(lab()->ping(support::VpnLab::ServerAddress)) << "the machine's network works again";
    }
}

// A route that is not ours is an error to report, never one to replace.
TEST_F(WireGuardFullTunnelSystemTest, ARouteThatIsNotOursIsNeverOverwritten) {
    // Replaces the fixture's full-tunnel answer with the one network that the foreign route below
    // already occupies.
    server_.allowedIPs = {"10.235.0.0/24"};
    const std::vector<std::string> foreign = {"route", "add", "10.235.0.0/24", "via",
                                              std::string(support::VpnLab::ClientGateway)};
    ASSERT_TRUE(lab()->ipInClient(foreign).ok());
    // This snapshot includes the foreign route, so original_ would be the wrong thing to compare
    // with here.
    auto before = routing();
    connect();
    ASSERT_TRUE(heard("dialError")) << "the tunnel cannot take the route it needs";
    EXPECT_EQ(manager_->getCurrentVPNStatus(), 1);
    EXPECT_TRUE(support::eventually([&] { return devices().empty(); }));
    EXPECT_TRUE(support::eventually([&] { return routing() == before; }, 10s)) << routing();
    // The gateway is checked as well, since a route to the same network through another hop would
    // mean it had been replaced.
    EXPECT_NE(lab()->ipInClient({"route", "show", "10.235.0.0/24"}).output.find(
                  "via " + std::string(support::VpnLab::ClientGateway)),
              std::string::npos);
    auto removed = foreign;
    // Turns the same arguments into the matching delete, so exactly the route added above is
    // removed.
    removed[1] = "del";
    EXPECT_TRUE(lab()->ipInClient(removed).ok());
}

}  // namespace
}  // namespace kelvosdk
