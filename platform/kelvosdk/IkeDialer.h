#pragma once

// Dials IKEv2 (EAP-MSCHAPv2, the server's certificate checked against the
// configured CA with the dialled host name as its identity) and IPSec (IKEv1
// with the pre-shared key and XAuth) through the network-extension service,
// whose tunnel program runs charon: one tunnel at a time, followed through the
// service's status events, its traffic read from the tunnel's device. Other
// protocols go to the fallback dialer when one is given and fail otherwise.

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

class IkeDialer final : public Dialer {
public:
    struct Settings {
        // The CA (PEM) that IKEv2 servers' certificates must come from; IKEv2 fails without it.
        std::filesystem::path caFile;
        // The service's socket; empty for $RUNDIR/netext.sock.
        std::string serviceSocket;
        std::chrono::milliseconds statisticsInterval{1000};
        std::chrono::milliseconds stopTimeout{5000};
    };

    // The SDK's errors for a missing service and a dial that lacks its CA or pre-shared key.
    static constexpr std::int64_t ServiceMissingCode = 5109;
    static constexpr std::int64_t NotConfiguredCode = 5108;

    static bool handles(std::string_view slug) { return slug == "IKEV" || slug == "IPSEC"; }
    // KORVEX_IKE_CA names the CA's PEM file.
    static Settings settingsFromEnvironment();

    static std::shared_ptr<IkeDialer> make(Settings settings, std::shared_ptr<Dialer> fallback = nullptr);
    ~IkeDialer() override;

    // "protocol", "server", "remoteIdentity", "credentials" (a keyed archive), and
    // "ca" for IKEv2 or "sharedSecret" for IPSec.
    foundation::Expected<foundation::Dictionary> providerConfiguration(const DialTarget& target) const;

    void follow(DialEvents events) override;
    void dial(const DialTarget& target, std::function<void(foundation::Expected<void>)> done) override;
    // Stops the tunnel and waits, within the stop timeout, until it has told the server.
    void hangUp() override;
    // Nothing is paused; true, since the dial is real and nothing may report a pause.
    bool pause(double seconds) override;

private:
    struct State;

    IkeDialer(Settings settings, std::shared_ptr<Dialer> fallback);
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
