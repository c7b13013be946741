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
#include "kelvosdk/SdkError.h"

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
    static constexpr std::int64_t NoProfileCode = codeOf(SdkErrorCode::noServer);
    // The SDK's error for a profile that is too large, unreadable or refused.
    static constexpr std::int64_t ProfileRefusedCode = codeOf(SdkErrorCode::profileRefused);
    // The SDK's error for a server whose routes another tunnel on the machine holds.
    static constexpr std::int64_t RoutesInUseCode = codeOf(SdkErrorCode::routesInUse);
    // The engine's refusals the app names on their own; any other error as it came.
    static foundation::Error startFailure(const foundation::Error& engine);

    // A data centre's profile as read, and where the dial goes: the profile's own
    // port for the transport, on the dialled server.
    struct Profile {
        std::string text;
        std::int64_t port = 1194;
        std::string protocol;  // "udp" or "tcp"
    };

    // From KORVEX_OPENVPN_PROFILES (a folder); nothing when unset or not a folder.
    static std::optional<Settings> settingsFromEnvironment();

    static std::shared_ptr<OpenVPNDialer> make(Settings settings,
                                               std::shared_ptr<Dialer> fallback = nullptr);

    // The data centre's profile, read as the tunnel program reads it, which refuses
    // the same; nothing when the protocol is not OpenVPN or the data centre has no profile.
    foundation::Expected<std::optional<Profile>> profileFor(const DialTarget& target) const;
    // "ovpn", "AppGroup", "credentials" (a keyed archive), "openvpnTimeout", and the
    // server apart from the profile: "server" (the target's address), "port", "protocol".
    static foundation::Expected<foundation::Dictionary> providerConfiguration(const DialTarget& target,
                                                                              const Profile& profile,
                                                                              std::int64_t openvpnTimeout);

private:
    OpenVPNDialer(Settings settings, std::shared_ptr<Dialer> fallback);
    bool handlesProtocol(std::string_view slug) const override { return slug == "UDP" || slug == "TCP"; }
    foundation::Expected<void> precheck(const DialTarget& target) const override;
    foundation::Expected<foundation::Dictionary> configurationFor(const DialTarget& target) const override;

    const Settings settings_;
};

}  // namespace kelvosdk
