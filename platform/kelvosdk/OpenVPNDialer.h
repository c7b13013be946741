#pragma once

// Dials OpenVPN over UDP or TCP through the network-extension service: one
// tunnel at a time, started with the provider configuration the service's
// tunnel program reads, followed through the service's status events, and
// its traffic read from the tunnel's device. The protocols that are not
// OpenVPN go to the fallback dialer when one is given and fail otherwise; a
// data centre without a profile fails.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "foundation/Value.h"
#include "kelvosdk/Dialer.h"

namespace netext {
class TunnelClient;
}

namespace kelvosdk {

class OpenVPNDialer final : public Dialer {
public:
    struct Settings {
        // Holds "<nasIdentifier>.ovpn" for each data centre that carries a profile.
        std::filesystem::path profileDirectory;
        // The service's socket; empty for $RUNDIR/netext.sock.
        std::string serviceSocket;
        std::int64_t openvpnTimeout = 30;
        std::chrono::milliseconds statisticsInterval{1000};
        std::chrono::milliseconds stopTimeout{5000};
    };

    // The SDK's errors for a missing service and a location without a profile.
    static constexpr std::int64_t ServiceMissingCode = 5109;
    static constexpr std::int64_t NoProfileCode = 5108;

    // From KORVEX_OPENVPN_PROFILES (a folder); nothing when unset or not a folder.
    static std::optional<Settings> settingsFromEnvironment();

    static std::shared_ptr<OpenVPNDialer> make(Settings settings,
                                               std::shared_ptr<Dialer> fallback = nullptr);
    ~OpenVPNDialer() override;

    // The profile to dial the target with: the data centre's profile with the
    // transport and the server's address added; nothing when the protocol is not
    // OpenVPN or the data centre has no profile.
    foundation::Expected<std::optional<std::string>> profileFor(const DialTarget& target) const;
    // "ovpn", "AppGroup", "credentials" (a keyed archive) and "openvpnTimeout".
    static foundation::Expected<foundation::Dictionary> providerConfiguration(const DialTarget& target,
                                                                              const std::string& profile,
                                                                              std::int64_t openvpnTimeout);

    void follow(DialEvents events) override;
    void dial(const DialTarget& target, std::function<void(foundation::Expected<void>)> done) override;
    // Stops the tunnel and waits, within the stop timeout, until it has told the server.
    void hangUp() override;
    // Sends the tunnel a PAUSE; the events' paused runs once the tunnel confirmed it.
    bool pause(double seconds) override;

private:
    // What the service's and the tunnel's threads touch; they never own the dialer.
    struct State;

    OpenVPNDialer(Settings settings, std::shared_ptr<Dialer> fallback);
    static void onEvent(const std::shared_ptr<State>& state, std::uint64_t session,
                        const foundation::Dictionary& event);
    static void started(const std::shared_ptr<State>& state, std::uint64_t session,
                        std::optional<foundation::Error> error,
                        const std::function<void(foundation::Expected<void>)>& done);
    void tick();

    const Settings settings_;
    const std::shared_ptr<Dialer> fallback_;
    const std::shared_ptr<State> state_;
    bool stopping_ = false;  // under the state's lock
    std::thread ticker_;
};

}  // namespace kelvosdk
