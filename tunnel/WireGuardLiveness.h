#pragma once

// Whether a WireGuard tunnel still carries traffic both ways, judged from what
// the device reports each poll: the latest handshake and the byte counters.
// Received bytes alone prove nothing: a server's keepalives still arrive over a
// link cut the other way. What proves the tunnel is data answered, or a
// handshake, which needs both directions. Data that goes unanswered asks for
// one fresh handshake; an idle tunnel asks for none, and is left to WireGuard's
// own rekeying (every two minutes while it sends keepalives).

#include <chrono>
#include <cstdint>
#include <optional>

namespace korvex {

struct WireGuardPeerStatus;

class WireGuardLiveness final {
public:
    using Clock = std::chrono::steady_clock;

    struct Limits {
        // Data sent and nothing answered this long asks for a handshake.
        std::chrono::seconds unanswered{3};
        // A handshake asked for and not completed this long: the tunnel is lost.
        std::chrono::seconds probeAnswer{7};
        // A handshake older than this while the tunnel sends: lost (WireGuard rekeys at 120 s).
        std::chrono::seconds staleAfter{180};
        // While lost, how often the handshake is asked for again.
        std::chrono::seconds redialEvery{30};
        // Growth above this in one poll is data; a keepalive is 32 bytes.
        std::uint64_t dataBytes = 96;
    };

    enum class Action {
        none,
        probe,     // ask for a fresh handshake
        lost,      // report the tunnel reasserting and ask for a fresh handshake
        redial,    // still lost: ask again
        restored,  // a handshake completed after a loss
    };

    explicit WireGuardLiveness(Limits limits) : limits_(limits), quiet_(limits.unanswered) {}

    // The first handshake completed.
    void start(Clock::time_point now, const WireGuardPeerStatus& status);
    // Each poll while the tunnel is up; nowSeconds is the wall clock the handshake time counts in.
    Action observe(Clock::time_point now, std::int64_t nowSeconds, const WireGuardPeerStatus& status);
    // The peer was replaced (a fresh handshake asked for, or a new engine): its counters start from zero.
    void redialed(Clock::time_point now);
    // A new engine: lost until its first handshake.
    void engineReplaced(Clock::time_point now);
    bool lost() const { return lost_; }

private:
    Limits limits_;
    std::uint64_t received_ = 0;
    std::uint64_t sent_ = 0;
    bool lost_ = false;
    Clock::time_point redialedAt_{};
    std::optional<Clock::time_point> sentAt_;
    std::optional<Clock::time_point> unansweredSince_;
    std::optional<Clock::time_point> probedAt_;
    // How long data may go unanswered before a handshake is asked for; grows
    // while data flows one way only and each handshake proves the tunnel.
    std::chrono::seconds quiet_;
};

}  // namespace korvex
