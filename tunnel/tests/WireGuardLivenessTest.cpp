#include "WireGuardLiveness.h"

#include <gtest/gtest.h>

#include <vector>

#include "WireGuardTunnelProvider.h"

namespace korvex {
namespace {

using namespace std::chrono_literals;
using Action = WireGuardLiveness::Action;

// A tunnel's device driven second by second: what each side sends, and what
// WireGuard itself does (keepalives of 32 bytes, a rekey every two minutes
// while it sends), as the device's counters and handshake time report it.
class SimulatedPeer {
public:
    explicit SimulatedPeer(WireGuardLiveness::Limits limits = {}) : liveness_(limits) {
        status_.lastHandshake = wall_;
        liveness_.start(now_, status_);
    }

    struct Second {
        bool pingSent = false;        // about 640 bytes a second of pings
        bool answersArrive = false;   // the replies make it back
        bool serverKeepalive = false; // the server's keepalive arrives
        bool clientKeepalive = true;  // ours leaves
        bool handshakesComplete = true;
    };

    Action tick(const Second& s) {
        now_ += 1s;
        ++wall_;
        if (s.clientKeepalive) status_.sent += 32;
        if (s.pingSent) status_.sent += 640;
        if (s.pingSent && s.answersArrive) status_.received += 640;
        if (s.serverKeepalive) status_.received += 32;
        // WireGuard's own rekey while it sends.
        if ((s.clientKeepalive || s.pingSent) && wall_ - status_.lastHandshake >= 120 && s.handshakesComplete) {
            status_.lastHandshake = wall_;
            ++handshakes_;
        }
        if (pendingProbe_ && s.handshakesComplete) {
            status_.lastHandshake = wall_;
            pendingProbe_ = false;
        }
        auto action = liveness_.observe(now_, wall_, status_);
        if (action != Action::none && action != Action::restored) {
            // The provider replaces the peer: counters from zero, no handshake yet.
            ++asked_;
            status_ = {};
            liveness_.redialed(now_);
            pendingProbe_ = true;
        }
        return action;
    }

    int asked() const { return asked_; }
    int handshakes() const { return handshakes_ + asked_; }

private:
    WireGuardLiveness liveness_;
    WireGuardLiveness::Clock::time_point now_{};
    std::int64_t wall_ = 1'700'000'000;
    WireGuardPeerStatus status_;
    bool pendingProbe_ = false;
    int asked_ = 0;
    int handshakes_ = 0;
};

// Seconds until the action, or -1 within the limit.
int secondsUntil(SimulatedPeer& peer, const SimulatedPeer::Second& second, Action wanted, int limit) {
    for (int t = 1; t <= limit; ++t)
        if (peer.tick(second) == wanted) return t;
    return -1;
}

TEST(WireGuardLivenessTest, AnIdleTunnelAsksForNoHandshakeOfItsOwn) {
    struct Case {
        const char* what;
        bool serverKeepalive;
        bool clientKeepalive;
    };
    for (const auto& c : {Case{"keepalives both ways", true, true}, Case{"only ours", false, true},
                          Case{"no keepalives at all", false, false}}) {
        SCOPED_TRACE(c.what);
        SimulatedPeer peer;
        for (int t = 0; t < 300; ++t)
            EXPECT_EQ(peer.tick({.serverKeepalive = c.serverKeepalive, .clientKeepalive = c.clientKeepalive}),
                      Action::none)
                << "second " << t;
        EXPECT_EQ(peer.asked(), 0);
        EXPECT_LE(peer.handshakes(), 3) << "WireGuard's own rekeys only, every two minutes at most";
    }
}

TEST(WireGuardLivenessTest, TrafficAnsweredAsksForNothing) {
    SimulatedPeer peer;
    for (int t = 0; t < 300; ++t)
        ASSERT_EQ(peer.tick({.pingSent = true, .answersArrive = true, .serverKeepalive = true}), Action::none) << t;
    EXPECT_EQ(peer.asked(), 0);
}

// The link cut from client to server while the server's keepalives still come
// through: they prove nothing, and the loss is seen well within 15 s.
TEST(WireGuardLivenessTest, TrafficCutOneWayIsLostWithinFifteenSecondsWhateverStillArrives) {
    for (bool serverKeepalive : {true, false}) {
        SCOPED_TRACE(serverKeepalive ? "server keepalives arrive" : "nothing arrives");
        SimulatedPeer peer;
        for (int t = 0; t < 30; ++t) peer.tick({.pingSent = true, .answersArrive = true, .serverKeepalive = true});
        const SimulatedPeer::Second cut{.pingSent = true, .serverKeepalive = serverKeepalive, .handshakesComplete = false};
        int lostAfter = secondsUntil(peer, cut, Action::lost, 30);
        EXPECT_GT(lostAfter, 0);
        EXPECT_LE(lostAfter, 14);
        EXPECT_EQ(peer.asked(), 2) << "one handshake asked for, then the redial";
        // While lost it asks again at the redial interval, and a completed handshake restores it.
        EXPECT_EQ(secondsUntil(peer, cut, Action::redial, 31), 30);
        EXPECT_EQ(peer.tick({.pingSent = true, .answersArrive = true}), Action::restored);
        EXPECT_EQ(peer.tick({.pingSent = true, .answersArrive = true}), Action::none);
    }
}

// Data that flows one way only (nothing ever answers it) is proved by handshakes,
// asked for less and less often.
TEST(WireGuardLivenessTest, AOneWayStreamAsksForHandshakesEverMoreRarely) {
    SimulatedPeer peer;
    std::vector<int> asked;
    for (int t = 0; t < 600; ++t)
        if (peer.tick({.pingSent = true}) == Action::probe) asked.push_back(t);
    ASSERT_GE(asked.size(), 4u);
    for (std::size_t i = 2; i < asked.size(); ++i) EXPECT_GE(asked[i] - asked[i - 1], asked[i - 1] - asked[i - 2]);
    EXPECT_LE(asked.size(), 9u);
}

// Idle, the handshake's age is what tells: WireGuard rekeys every two minutes
// while it sends keepalives, so a handshake older than the stale limit is a loss.
TEST(WireGuardLivenessTest, AnIdleTunnelWhoseHandshakesStopIsLostOnceTheHandshakeIsStale) {
    SimulatedPeer peer;
    int lostAfter = secondsUntil(peer, {.handshakesComplete = false}, Action::lost, 300);
    EXPECT_GE(lostAfter, 180);
    EXPECT_LE(lostAfter, 182);
}

}  // namespace
}  // namespace korvex
