/*
 * Supplies the OpenVPN part of a service dial: it finds the location's profile file, checks it and
 * composes the tunnel program's configuration from it. The base class drives the order, calling
 * precheck before it contacts the service and configurationFor after. Both go through profileFor,
 * which separates a location without a profile from one whose profile is unusable. Engine errors
 * come back through startFailure, which maps them to the SDK's codes.
 */
#include "kelvosdk/OpenVPNDialer.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "openvpn/EngineError.h"
#include "openvpn/OpenVPNProfile.h"
#include "foundation/KeyedArchiver.h"
#include "kelvosdk/IkeDialer.h"
#include "kelvosdk/WireGuardDialer.h"

namespace kelvosdk {

// The engine's refusals as the SDK reports them, with the codes and texts IKE's carry;
// the engine's error stays underneath.
foundation::Error OpenVPNDialer::startFailure(const foundation::Error& error) {
    // Another domain numbers its errors its own way, so its codes must not be read as the
    // engine's.
    if (error.domain != korvex::EngineErrorDomain) return error;
    switch (static_cast<korvex::EngineErrorCode>(error.code)) {
        case korvex::EngineErrorCode::profileRefused:
            return dialError(ProfileRefusedCode, error.localizedDescription()).withUnderlying(error);
        case korvex::EngineErrorCode::authenticationFailure:
            return dialError(IkeDialer::CredentialsRefusedCode, "The server refused the VPN user name or password")
                .withUnderlying(error);
        case korvex::EngineErrorCode::serverCertificateRefused:
            return dialError(IkeDialer::CertificateRefusedCode,
                             "The server's certificate does not prove it is the server dialled")
                .withUnderlying(error);
        case korvex::EngineErrorCode::routesInUse:
            return dialError(RoutesInUseCode, error.localizedDescription()).withUnderlying(error);
        default:
            return error;
    }
}

// Builds a chain: a slug the OpenVPN dialer does not handle goes to the IKE dialer, which is
// itself given the WireGuard one. Without a profile folder the OpenVPN dialer still stands first
// with empty settings, so "UDP" and "TCP" stay its own and end in NoProfileCode once the service
// has answered, not in the fallback.
std::shared_ptr<Dialer> makeDefaultDialer() {
    return OpenVPNDialer::make(OpenVPNDialer::settingsFromEnvironment().value_or(OpenVPNDialer::Settings{}),
                               IkeDialer::make(IkeDialer::settingsFromEnvironment(),
                                               WireGuardDialer::make(WireGuardDialer::settingsFromEnvironment())));
}

std::optional<OpenVPNDialer::Settings> OpenVPNDialer::settingsFromEnvironment() {
    const char* folder = std::getenv("KORVEX_OPENVPN_PROFILES");
    // With an error code is_directory does not throw, so a path that cannot be examined counts as
    // no folder.
    std::error_code ec;
    if (!folder || !*folder || !std::filesystem::is_directory(folder, ec)) return std::nullopt;
    Settings settings;
    settings.profileDirectory = folder;
    return settings;
}

std::shared_ptr<OpenVPNDialer> OpenVPNDialer::make(Settings settings, std::shared_ptr<Dialer> fallback) {
    return std::shared_ptr<OpenVPNDialer>(new OpenVPNDialer(std::move(settings), std::move(fallback)));
}

// The base is initialised before settings_, so its fields are copied out of settings before the
// move below empties it.
OpenVPNDialer::OpenVPNDialer(Settings settings, std::shared_ptr<Dialer> fallback)
    : ServiceDialer(Engine{.name = "OpenVPN",
                           .providerClass = "KelvoPacketTunnelProvider",
                           .pausable = true,
                           .serviceSocket = settings.serviceSocket,
                           .statisticsInterval = settings.statisticsInterval,
                           .stopTimeout = settings.stopTimeout,
                           .startFailure = &OpenVPNDialer::startFailure},
                    std::move(fallback)),
      settings_(std::move(settings)) {}

// Has three outcomes: an error when the profile or the server's address is unusable, an empty
// optional when there is nothing to dial with, and a profile otherwise. Callers must check both
// layers.
foundation::Expected<std::optional<OpenVPNDialer::Profile>> OpenVPNDialer::profileFor(const DialTarget& target) const {
    if (target.protocolSlug != "UDP" && target.protocolSlug != "TCP") return std::optional<Profile>();
    // The identifier becomes a file name, so it has to stay inside the folder: "de-1" leads to
    // "de-1.ovpn", while "../de-1" and "a/b" count as having no profile.
    if (settings_.profileDirectory.empty() || !isPlainName(target.nasIdentifier, "._-"))
        return std::optional<Profile>();
    auto file = settings_.profileDirectory / (target.nasIdentifier + ".ovpn");
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return std::optional<Profile>();
    // Checked before reading, so an oversized file is never loaded. When the size cannot be read,
    // file_size returns the largest value and sets ec, and the file is refused here too.
    if (std::filesystem::file_size(file, ec) > korvex::OpenVPNProfile::maximumSize || ec)
        return foundation::fail(dialError(ProfileRefusedCode, "The location's OpenVPN profile is too large"));
    const bool tcp = target.protocolSlug == "TCP";
    // Only tests the address; the endpoint is dropped. The port given here is not the one dialled,
    // which comes from the parsed profile below.
    if (!korvex::OpenVPNEndpoint::make(target.serverIp, 1194, tcp ? "tcp" : "udp"))
        return foundation::fail(dialError(SdkErrorCode::invalidServerAddress, "The server's address is not an address"));
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // Catches a file that could not be opened. An empty one passes and is left to the parser to
    // judge.
    if (!in) return foundation::fail(dialError(ProfileRefusedCode, "The location's OpenVPN profile cannot be read"));
    auto parsed = korvex::OpenVPNProfile::parse(text.str());
    if (!parsed)
        return foundation::fail(dialError(ProfileRefusedCode,
                                          "The location's OpenVPN profile was refused: " + parsed.error().description()));
    // The text goes on exactly as read; parsing only checks it and yields the port for the chosen
    // transport.
    return std::optional<Profile>(Profile{text.str(), parsed->port(tcp), tcp ? "tcp" : "udp"});
}

foundation::Expected<foundation::Dictionary> OpenVPNDialer::providerConfiguration(const DialTarget& target,
                                                                                  const Profile& profile,
                                                                                  std::int64_t openvpnTimeout) {
    // User name and password travel together as one archived entry; if archiving fails, no
    // configuration is made.
    auto credentials = foundation::KeyedArchiver::archivedData(
        foundation::ArchiveDictionary{{"username", target.username}, {"password", target.password}});
    if (!credentials) return foundation::fail(dialError(SdkErrorCode::credentialsUnreadable, "The credentials cannot be archived"));
    return foundation::Dictionary{{"ovpn", foundation::Data(profile.text.begin(), profile.text.end())},
                                  {"AppGroup", target.appGroup},
                                  {"credentials", std::move(*credentials)},
                                  {"openvpnTimeout", openvpnTimeout},
                                  {"server", target.serverIp},
                                  {"port", profile.port},
                                  {"protocol", profile.protocol}};
}

// A broken profile is the location's fault whatever the service's state.
foundation::Expected<void> OpenVPNDialer::precheck(const DialTarget& target) const {
    // Only an error refuses here. A location without a profile passes, and configurationFor
    // refuses it later, so a missing service is reported ahead of a missing profile.
    auto profile = profileFor(target);
    if (!profile) return foundation::fail(profile.error());
    return {};
}

foundation::Expected<foundation::Dictionary> OpenVPNDialer::configurationFor(const DialTarget& target) const {
    // Reads the file again, since precheck keeps nothing; a profile that changed in between is
    // judged anew.
    auto profile = profileFor(target);
    if (!profile) return foundation::fail(profile.error());
    if (!*profile) return foundation::fail(dialError(NoProfileCode, "This location has no OpenVPN server configured"));
    return providerConfiguration(target, **profile, settings_.openvpnTimeout);
}

}  // namespace kelvosdk
