#include <gtest/gtest.h>

#include <thread>

#include "WireGuardLabTest.h"

namespace kelvosdk {
namespace {

const auto* labEnvironment = ::testing::AddGlobalTestEnvironment(new support::VpnLabEnvironment);

using WireGuardIdleSystemTest = WireGuardLabTest;

// Keepalives draw no reply and handshakes come about every two minutes: an
// idle tunnel receives next to nothing, and is still healthy. Real engines keep
// real time, so this waits through the period: run by hand as root
// (build/bench/wireguard_idle_bench), never by the suite.
TEST_F(WireGuardIdleSystemTest, AnIdleHealthyTunnelStaysConnectedThroughAHandshakePeriod) {
    settings_.keepalive = 25;
    settings_.staleAfter = 180;
    connect();
    ASSERT_TRUE(heard("connect"));
    std::this_thread::sleep_for(190s);
    EXPECT_EQ(states(), (std::vector<std::int64_t>{2, 3})) << "never Redialing";
    EXPECT_EQ(manager_->getCurrentVPNStatus(), 3);
    EXPECT_TRUE(lab()->ping(support::VpnLab::WireGuardServerTunnel));
    manager_->disconnectVPN();
    ASSERT_TRUE(heard("disconnect"));
}

}  // namespace
}  // namespace kelvosdk
