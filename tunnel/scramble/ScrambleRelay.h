#pragma once

// Runs between openvpn and the real servers: one loopback port per server
// line, the scramble applied exactly where the transport starts. UDP carries
// one packet per datagram; TCP keeps its length framing plain and passes
// half-closes and resets through; a web proxy's handshake passes plain.
// Only loopback peers whose socket belongs to an allowed user are served,
// and the relay's own way to each server is pinned by a host route so a
// redirected default route cannot loop it into the tunnel.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HostRoute.h"
#include "Scramble.h"
#include "ScrambleProfile.h"

namespace korvex {

class ScrambleRelay final {
public:
    struct Options {
        std::vector<uid_t> allowedPeerUids{0};
        bool pinHostRoutes = true;
    };

    ScrambleRelay(Scramble scramble, std::vector<RelayUpstream> upstreams, Options options);
    ~ScrambleRelay();
    ScrambleRelay(const ScrambleRelay&) = delete;
    ScrambleRelay& operator=(const ScrambleRelay&) = delete;

    // Binds one loopback port per upstream, kept until destruction so a
    // profile pointed at them stays valid across stop and start.
    std::string bind();
    const std::vector<std::uint16_t>& ports() const { return ports_; }
    // Error texts on failure, empty on success.
    std::string start();
    void stop();

    struct Endpoint;

private:
    void serveDatagrams(Endpoint& endpoint);
    void serveStreams(Endpoint& endpoint);
    void serveConnection(Endpoint& endpoint, int client);
    int dial(Endpoint& endpoint);
    bool peerAllowed(bool tcp, const void* peer, std::uint16_t localPort) const;
    void pinRoute(const std::string& address);

    Scramble scramble_;
    Options options_;
    std::vector<std::unique_ptr<Endpoint>> endpoints_;
    std::vector<std::uint16_t> ports_;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<std::thread> threads_;
    std::vector<int> liveSockets_;
    std::vector<HostRoute> pinnedRoutes_;
};

}  // namespace korvex
