#pragma once

// Dials through the network-extension service, whose tunnel program runs the
// engine: one tunnel at a time, started with the configuration the engine's
// dialer composes, followed through the service's status events, and its
// traffic read from the tunnel's device. The protocols a dialer does not handle
// go to its fallback dialer when one is given and fail otherwise.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "foundation/Value.h"
#include "kelvosdk/Dialer.h"

namespace kelvosdk {

class ServiceDialer : public Dialer {
public:
    // The SDK's error for a missing service.
    static constexpr std::int64_t ServiceMissingCode = 5109;

    struct Engine {
        std::string name;           // for the log: "OpenVPN", "IKE"
        std::string providerClass;  // the tunnel program's provider
        bool pausable = false;      // whether the tunnel answers a PAUSE
        // The service's socket; empty for $RUNDIR/netext.sock.
        std::string serviceSocket;
        std::chrono::milliseconds statisticsInterval{1000};
        std::chrono::milliseconds stopTimeout{5000};
        // The dial error a failed start becomes; the tunnel's own error when unset.
        std::function<foundation::Error(const foundation::Error&)> startError;
    };

    ~ServiceDialer() override;

    void follow(DialEvents events) final;
    void dial(const DialTarget& target, std::function<void(foundation::Expected<void>)> done) final;
    // Stops the tunnel and waits, within the stop timeout, until it has told the server.
    void hangUp() final;
    // A pausable engine's tunnel gets a PAUSE and the events' paused runs once it confirmed
    // it; any other reports nothing, and true, since the dial is real.
    bool pause(double seconds) final;

protected:
    ServiceDialer(Engine engine, std::shared_ptr<Dialer> fallback);

    virtual bool handlesProtocol(std::string_view slug) const = 0;
    // Whatever the engine can refuse before the service is asked.
    virtual foundation::Expected<void> precheck(const DialTarget&) const { return {}; }
    // The tunnel program's configuration, once the service answered.
    virtual foundation::Expected<foundation::Dictionary> configurationFor(const DialTarget& target) const = 0;

    static foundation::Error dialError(std::int64_t code, std::string_view text);
    // Names and addresses reach paths, profiles and charon: each keeps to the
    // characters of a host name or an address.
    static bool isPlainName(std::string_view name, std::string_view extra);

private:
    // What the service's and the tunnel's threads touch; they never own the dialer.
    struct State;

    static void onEvent(const std::shared_ptr<State>& state, std::uint64_t session,
                        const foundation::Dictionary& event);
    static void started(const std::shared_ptr<State>& state, const std::string& engine, std::uint64_t session,
                        std::optional<foundation::Error> error,
                        const std::function<void(foundation::Expected<void>)>& done);
    void tick();

    const Engine engine_;
    const std::shared_ptr<Dialer> fallback_;
    const std::shared_ptr<State> state_;
    bool stopping_ = false;  // under the state's lock
    std::thread ticker_;
};

}  // namespace kelvosdk
