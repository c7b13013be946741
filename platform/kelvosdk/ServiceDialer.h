#pragma once

// Dials through the network-extension service, whose tunnel program runs the
// engine: one tunnel at a time, started with the configuration the engine's
// dialer composes, followed through the service's status events, and its
// traffic read from the tunnel's device. The protocols a dialer does not handle
// go to its fallback dialer when one is given and fail otherwise.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/Value.h"
#include "kelvosdk/Dialer.h"
#include "kelvosdk/ServiceTunnel.h"
#include "kelvosdk/SdkError.h"

namespace kelvosdk {

class ServiceDialer : public Dialer {
public:
    // The SDK's error for a missing service.
    static constexpr std::int64_t ServiceMissingCode = codeOf(SdkErrorCode::serviceMissing);

    struct Engine {
        std::string name;           // for the log: "OpenVPN", "IKE"
        std::string providerClass;  // the tunnel program's provider
        bool pausable = false;      // whether the tunnel answers a PAUSE
        // The service's socket; empty for $RUNDIR/netext.sock.
        std::string serviceSocket;
        std::chrono::milliseconds statisticsInterval{1000};
        std::chrono::milliseconds stopTimeout{5000};
        // The SDK's error for a tunnel that did not start, from the engine's; none keeps the engine's.
        std::function<foundation::Error(const foundation::Error&)> startFailure;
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

    static foundation::Error dialError(SdkErrorCode code, std::string_view text);
    static foundation::Error dialError(std::int64_t code, std::string_view text);
    // Names and addresses reach paths, profiles and charon: each keeps to the
    // characters of a host name or an address.
    static bool isPlainName(std::string_view name, std::string_view extra);

private:
    const Engine engine_;
    const std::shared_ptr<Dialer> fallback_;
    ServiceTunnel tunnel_;
    std::atomic<bool> fallbackDialled_ = false;
};

}  // namespace kelvosdk
