#pragma once

// Dials OpenVPN over UDP or TCP through the network-extension service, with the
// data centre's profile; a data centre without a profile fails.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "foundation/Value.h"
#include "kelvosdk/ServiceDialer.h"

namespace kelvosdk {

class OpenVPNDialer final : public ServiceDialer {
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

    // The SDK's error for a location without a profile.
    static constexpr std::int64_t NoProfileCode = 5108;

    // From KORVEX_OPENVPN_PROFILES (a folder); nothing when unset or not a folder.
    static std::optional<Settings> settingsFromEnvironment();

    static std::shared_ptr<OpenVPNDialer> make(Settings settings,
                                               std::shared_ptr<Dialer> fallback = nullptr);

    // The profile to dial the target with: the data centre's profile with the
    // transport and the server's address added; nothing when the protocol is not
    // OpenVPN or the data centre has no profile.
    foundation::Expected<std::optional<std::string>> profileFor(const DialTarget& target) const;
    // "ovpn", "AppGroup", "credentials" (a keyed archive) and "openvpnTimeout".
    static foundation::Expected<foundation::Dictionary> providerConfiguration(const DialTarget& target,
                                                                              const std::string& profile,
                                                                              std::int64_t openvpnTimeout);

private:
    OpenVPNDialer(Settings settings, std::shared_ptr<Dialer> fallback);
    bool handlesProtocol(std::string_view slug) const override { return slug == "UDP" || slug == "TCP"; }
    foundation::Expected<void> precheck(const DialTarget& target) const override;
    foundation::Expected<foundation::Dictionary> configurationFor(const DialTarget& target) const override;

    const Settings settings_;
};

}  // namespace kelvosdk
