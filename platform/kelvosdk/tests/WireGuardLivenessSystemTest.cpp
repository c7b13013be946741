#include <gtest/gtest.h>

#include <signal.h>

#include <thread>

#include "WireGuardLabTest.h"
#include "foundation/Process.h"

namespace kelvosdk {
namespace {

const auto* labEnvironment = ::testing::AddGlobalTestEnvironment(new support::VpnLabEnvironment);

class WireGuardLivenessSystemTest : public WireGuardLabTest {
protected:
    void SetUp() override {
        WireGuardLabTest::SetUp();
        // No handshake goes stale within the test: what is seen is the tunnel's own asking.
        settings_.staleAfter = 180;
    }
    void TearDown() override {
        if (lab()) (void)lab()->restoreLink();
        WireGuardLabTest::TearDown();
    }

    // Pings through the tunnel for a while, as traffic does.
    std::unique_ptr<foundation::Process> traffic() {
        auto ping = std::make_unique<foundation::Process>(
            "/usr/sbin/ip", std::vector<std::string>{"netns", "exec", lab()->clientNamespace(), "/usr/bin/ping", "-q",
                                                     "-i", "0.2", "-w", "60", std::string(support::VpnLab::WireGuardServerTunnel)});
        ping->setStandardOutputHandler([](std::string_view) {});
        ping->setStandardErrorHandler([](std::string_view) {});
        EXPECT_TRUE(ping->launch());
        return ping;
    }
};

// A frozen engine and a link cut one way (what the client sends is dropped,
// while the server's keepalives still arrive) each pass nothing; the tunnel
// says so within 15 s, and comes back once the engine is replaced or the link
// returns. An idle tunnel is judged by its handshake's age alone (unit-tested:
// WireGuardLivenessTest), so a cut while idle is not a case here.
TEST_F(WireGuardLivenessSystemTest, AFrozenEngineOrALinkCutOneWayIsRedialingWithinFifteenSecondsAndReturns) {
    struct Case {
        const char* what;
        bool freeze;  // else the link is cut
        bool withTraffic;
    };
    const Case cases[] = {
        {"wireguard-go frozen, with traffic", true, true},
        {"wireguard-go frozen, idle", true, false},
        {"the link cut one way, with traffic", false, true},
    };
    connect();
    ASSERT_TRUE(heard("connect"));
    ASSERT_TRUE(lab()->setWireGuardServerKeepalive(1));
    std::size_t drops = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(support::eventually([&] { return lab()->ping(support::VpnLab::WireGuardServerTunnel); }, 10s));
        auto pinging = c.withTraffic ? traffic() : nullptr;
        pid_t engine = lab()->clientProcessOf("wireguard-go");
        ASSERT_GT(engine, 0);
        std::this_thread::sleep_for(2s);  // traffic flowing, answered, before the fault
        if (c.freeze) ASSERT_EQ(::kill(engine, SIGSTOP), 0);
        else ASSERT_TRUE(lab()->cutLink());
        ASSERT_TRUE(heard("redialing", ++drops, 15s)) << "reported within 15 s";
        // A frozen engine is replaced at once, and its replacement may be up again by now;
        // a cut link cannot be.
        const auto status = manager_->getCurrentVPNStatus();
        EXPECT_TRUE(status == 4 || (c.freeze && status == 3)) << "status " << status;
        if (c.freeze) (void)::kill(engine, SIGCONT);
        else ASSERT_TRUE(lab()->restoreLink());
        ASSERT_TRUE(heard("connect", drops + 1, 40s)) << "the connection returns";
        EXPECT_EQ(manager_->getCurrentVPNStatus(), 3);
        EXPECT_TRUE(support::eventually([&] { return lab()->ping(support::VpnLab::WireGuardServerTunnel); }, 10s));
        if (pinging) {
            pinging->terminate();
            pinging->waitUntilExit();
        }
        if (c.freeze) {
            EXPECT_NE(lab()->clientProcessOf("wireguard-go"), engine) << "the frozen engine was replaced";
        }
        EXPECT_EQ(devices().size(), 1u);
    }
    manager_->disconnectVPN();
    ASSERT_TRUE(heard("disconnect"));
    EXPECT_TRUE(support::eventually([&] { return devices().empty(); }));
}

}  // namespace
}  // namespace kelvosdk
