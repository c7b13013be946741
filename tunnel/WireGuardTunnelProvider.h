#pragma once

// The WireGuard provider of the tunnel process: runs wireguard-go on a device
// of its own, configures it with `wg` from a 0600 file in a private folder,
// applies the device's address, routes and resolver, and answers the start once
// the first handshake completed. A full tunnel's endpoint stays outside it and
// wireguard-go's own packets carry the tunnel table's mark. Whether it still
// carries traffic both ways is WireGuardLiveness's judgement: data unanswered
// asks for a fresh handshake, and one not completed, or a handshake gone stale
// while sending, makes the tunnel reassert and redial its peer until a
// handshake completes. A wireguard-go that stops answering its control socket
// is replaced.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "WireGuardLiveness.h"
#include "foundation/Error.h"
#include "foundation/Process.h"
#include "foundation/Value.h"
#include "netext/PacketTunnelProvider.h"

namespace korvex {

// What the provider configuration carries; the private key is a secret.
struct WireGuardPeerConfiguration {
    std::string privateKey;
    std::string serverPublicKey;
    std::string endpointHost;
    int endpointPort = 0;
    std::string address;  // the client's addresses (IPv4, IPv6), each with its prefix length, between commas
    std::vector<std::string> allowedIPs;
    std::vector<std::string> dnsServers;
    std::int64_t keepalive = 25;
    std::int64_t handshakeTimeout = 30;
    // The wait for the tunnel's very first handshake; the handshake timeout when not given.
    std::int64_t firstHandshakeTimeout = 30;
    std::int64_t staleAfter = 180;
    // Set by the provider for a full tunnel; 0 for none.
    std::uint32_t fwmark = 0;

    // Refuses anything that is not a key, an address or a port: each ends up in `wg`'s file.
    static foundation::Expected<WireGuardPeerConfiguration> fromProviderConfiguration(
        const foundation::Dictionary& configuration);
    // The text `wg setconf` reads.
    std::string wgConfiguration() const;
};

// The handshake and the counters the device reports for its one peer.
struct WireGuardPeerStatus {
    std::int64_t lastHandshake = 0;  // seconds since the epoch; 0 before the first
    std::uint64_t received = 0;
    std::uint64_t sent = 0;
};

// Reads the device's state over its control socket; nothing when it does not answer.
std::optional<WireGuardPeerStatus> readWireGuardStatus(const std::string& socketPath);

class WireGuardTunnelProvider final : public netext::PacketTunnelProvider,
                                      public std::enable_shared_from_this<WireGuardTunnelProvider> {
public:
    struct Programs {
        std::string wireguardGo = "/usr/bin/wireguard-go";
        std::string wg = "/usr/bin/wg";
        std::string socketDirectory = "/var/run/wireguard";
    };

    static std::shared_ptr<WireGuardTunnelProvider> make();
    static std::shared_ptr<WireGuardTunnelProvider> make(Programs programs);
    ~WireGuardTunnelProvider() override;

    void startTunnel(const foundation::Dictionary& options, StartCompletion completion) override;
    void stopTunnel(netext::ProviderStopReason reason, StopCompletion completion) override;

    // Unique on the machine: the control sockets of every namespace share one folder.
    static std::string deviceNameFor(pid_t pid, unsigned counter);

private:
    explicit WireGuardTunnelProvider(Programs programs);
    foundation::Expected<void> launch();
    foundation::Expected<void> configurePeer();
    void applySettings();
    void poll();
    // Asks for a fresh handshake: a new peer has no session and handshakes at once.
    void redial();
    void replaceFrozenEngine();
    void fail(const foundation::Error& error);
    void finish();

    Programs programs_;
    WireGuardPeerConfiguration peer_;
    std::string device_;
    std::string folder_;
    std::unique_ptr<foundation::Process> daemon_;
    StartCompletion startCompletion_;
    std::chrono::steady_clock::time_point dialStarted_;
    bool up_ = false;
    bool stopping_ = false;
    // When the engine last answered its control socket.
    std::chrono::steady_clock::time_point answeredAt_;
    WireGuardLiveness liveness_{WireGuardLiveness::Limits{}};
};

}  // namespace korvex
