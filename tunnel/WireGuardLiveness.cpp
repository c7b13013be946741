/*
 * Judges the tunnel one poll at a time from the growth of the byte counters and the last
 * handshake. While lost, it waits for a handshake or asks for another redial; otherwise a pending
 * probe is judged first, then a stale handshake, then unanswered data. The caller carries out the
 * returned action and calls redialed when it replaces the peer.
 */
#include "WireGuardLiveness.h"

#include <algorithm>

#include "WireGuardTunnelProvider.h"

namespace korvex {

namespace {
// A one-way stream proves nothing between handshakes; it asks at most this often.
constexpr std::chrono::seconds LongestQuiet{120};
}  // namespace

void WireGuardLiveness::start(Clock::time_point, const WireGuardPeerStatus& status) {
    received_ = status.received;
    sent_ = status.sent;
}

void WireGuardLiveness::redialed(Clock::time_point now) {
    received_ = 0;
    sent_ = 0;
    redialedAt_ = now;
}

void WireGuardLiveness::engineReplaced(Clock::time_point now) {
    redialed(now);
    lost_ = true;
    probedAt_.reset();
    unansweredSince_.reset();
}

WireGuardLiveness::Action WireGuardLiveness::observe(Clock::time_point now, std::int64_t nowSeconds,
                                                    const WireGuardPeerStatus& status) {
    // A new peer counts from zero again.
    if (status.received < received_) received_ = 0;
    if (status.sent < sent_) sent_ = 0;
    // The counters are unsigned: without the resets above, a smaller count would wrap around and
    // pass for data.
    const bool dataIn = status.received - received_ > limits_.dataBytes;
    const bool dataOut = status.sent - sent_ > limits_.dataBytes;
    if (status.sent > sent_) sentAt_ = now;
    received_ = status.received;
    sent_ = status.sent;

    if (lost_) {
        // Every redial replaced the peer: any handshake it reports is a fresh one.
        if (status.lastHandshake != 0) {
            lost_ = false;
            unansweredSince_.reset();
            quiet_ = limits_.unanswered;
            return Action::restored;
        }
        if (now - redialedAt_ >= limits_.redialEvery) return Action::redial;
        return Action::none;
    }
    if (dataIn) {
        unansweredSince_.reset();
        quiet_ = limits_.unanswered;
    }
    if (probedAt_) {
        if (status.lastHandshake != 0) {
            probedAt_.reset();
            unansweredSince_.reset();
            // With the default limits the wait goes 3, 6, 12, 24, 48, 96, then stays at 120
            // seconds until data comes in.
            quiet_ = std::min(quiet_ * 2, LongestQuiet);
            return Action::none;
        }
        if (now - *probedAt_ < limits_.probeAnswer) return Action::none;
        probedAt_.reset();
        lost_ = true;
        return Action::lost;
    }
    const bool sending = sentAt_ && now - *sentAt_ <= std::chrono::seconds(10);
    if (sending && status.lastHandshake != 0 && nowSeconds - status.lastHandshake > limits_.staleAfter.count()) {
        lost_ = true;
        return Action::lost;
    }
    // Later unanswered data does not move the start, so the wait counts from the first.
    if (dataOut && !dataIn && !unansweredSince_) unansweredSince_ = now;
    if (unansweredSince_ && now - *unansweredSince_ >= quiet_) {
        probedAt_ = now;
        return Action::probe;
    }
    return Action::none;
}

}  // namespace korvex
