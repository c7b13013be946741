#pragma once

// One engine's tunnel in the network-extension service, as its dialer sees it:
// which dial is current, the tunnel's start, its status events turned into the
// dial events (drop, redial, restore), its traffic counters read on a timer,
// its pause and its stop. The service and OpenVPN/IKE dialers and the
// WireGuard dialer differ only in how they make the tunnel's configuration.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "foundation/Value.h"
#include "kelvosdk/Dialer.h"
#include "netext/TunnelProviderProtocol.h"

namespace netext {
class TunnelClient;
}

namespace kelvosdk {

class ServiceTunnel {
    struct State;

public:
    struct Options {
        std::string name;  // for the log: "OpenVPN", "IKE", "WireGuard"
        std::chrono::milliseconds statisticsInterval{1000};
        std::chrono::milliseconds stopTimeout{5000};
    };

    // A dial under way. It may outlive the tunnel object (a dial's own thread holds
    // it); a later dial, a hang-up or the tunnel's end make it stale.
    class Dial {
    public:
        // The dial stopped before its tunnel started.
        void abandon() const;
        // Makes the service's connection the dial's; false, with the connection closed,
        // when the dial is stale.
        bool take(const std::shared_ptr<netext::TunnelClient>& client) const;
        // Starts the taken connection's tunnel; done gets the start's answer, translated
        // when a translation is given.
        void start(const std::shared_ptr<netext::TunnelClient>& client, const std::string& providerClass,
                   const netext::TunnelProviderProtocol& protocol,
                   std::function<foundation::Error(const foundation::Error&)> translate,
                   std::function<void(foundation::Expected<void>)> done) const;

    private:
        friend class ServiceTunnel;
        Dial(std::shared_ptr<State> state, std::uint64_t session) : state_(std::move(state)), session_(session) {}
        std::shared_ptr<State> state_;
        std::uint64_t session_;
    };

    explicit ServiceTunnel(Options options);
    // Hangs up on the service, which stops the tunnel.
    ~ServiceTunnel();
    ServiceTunnel(const ServiceTunnel&) = delete;
    ServiceTunnel& operator=(const ServiceTunnel&) = delete;

    void follow(DialEvents events);
    // A new dial: whatever an earlier one still reports is ignored from now on.
    Dial begin();
    // Stops the tunnel and waits, within the stop timeout, until it has told the server.
    void hangUp();
    // Asks a running tunnel to pause; the events' paused runs once it confirmed.
    void pause(double seconds);

private:
    static void onEvent(const std::shared_ptr<State>& state, std::uint64_t session,
                        const foundation::Dictionary& event);
    void tick();

    const Options options_;
    const std::shared_ptr<State> state_;
    std::thread ticker_;
};

}  // namespace kelvosdk
