/*
 * Prepares IKEv2 and IPSec dials for the shared service dialer. It describes the engine to that
 * base class once, at construction, and builds a configuration dictionary for each dial target,
 * checking the input before anything is handed on. Failures the engine reports come back through
 * startFailure, which maps them to SDK errors. Both protocols share the address, identity and
 * credentials; they part only over the pre-shared key or the CA.
 */
#include "kelvosdk/IkeDialer.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "foundation/KeyedArchiver.h"

namespace kelvosdk {

namespace {

// In bytes, 65536; a file of exactly that size is still accepted.
constexpr std::uintmax_t MaximumCertificateSize = 1 << 16;

// The tunnel's IKE engine reports these codes in its own domain.
constexpr std::string_view IkeEngineErrorDomain = "KorvexIkeEngineErrorDomain";
struct EngineFailure {
    int engineCode;
    std::int64_t sdkCode;
    std::string_view text;
};
// Engine codes 4 and 11 share one SDK code, so only the text tells a refused password from a
// refused shared secret.
constexpr EngineFailure EngineFailures[] = {
    {3, 5100, "The IKE server could not be reached or refused the connection"},
    {4, IkeDialer::CredentialsRefusedCode, "The server refused the VPN user name or password"},
    {8, IkeDialer::NoProposalChosenCode, "The server accepts none of the offered encryption settings"},
    {9, IkeDialer::CertificateRefusedCode, "The server's certificate does not prove it is the server dialled"},
    {10, IkeDialer::UnknownIdentityCode, "The server has no configuration for the dialled server name"},
    {11, IkeDialer::CredentialsRefusedCode, "The server refused the IPSec shared secret (pre-shared key)"},
};

}  // namespace

IkeDialer::Settings IkeDialer::settingsFromEnvironment() {
    Settings settings;
    // Unset and empty are treated alike: caFile stays empty, which fails IKEv2 dials later but
    // leaves IPSec usable.
    if (const char* ca = std::getenv("KORVEX_IKE_CA"); ca && *ca) settings.caFile = ca;
    return settings;
}

std::shared_ptr<IkeDialer> IkeDialer::make(Settings settings, std::shared_ptr<Dialer> fallback) {
    // The constructor is private, so std::make_shared could not reach it.
    return std::shared_ptr<IkeDialer>(new IkeDialer(std::move(settings), std::move(fallback)));
}

// The base is initialised before settings_, so it reads its values from the parameter before the
// last initialiser moves that parameter away.
IkeDialer::IkeDialer(Settings settings, std::shared_ptr<Dialer> fallback)
    : ServiceDialer(Engine{.name = "IKE",
                           .providerClass = "KelvoIkeTunnelProvider",
                           .pausable = false,
                           .serviceSocket = settings.serviceSocket,
                           .statisticsInterval = settings.statisticsInterval,
                           .stopTimeout = settings.stopTimeout,
                           .startFailure = &IkeDialer::startFailure},
                    std::move(fallback)),
      settings_(std::move(settings)) {}

// Engine code 8, for example, becomes NoProposalChosenCode with the engine's error underneath. An
// error from another domain, or a code absent from the table, is returned unchanged.
foundation::Error IkeDialer::startFailure(const foundation::Error& engine) {
    if (engine.domain != IkeEngineErrorDomain) return engine;
    for (const auto& failure : EngineFailures)
        if (failure.engineCode == engine.code) return dialError(failure.sdkCode, failure.text).withUnderlying(engine);
    return engine;
}

foundation::Expected<foundation::Dictionary> IkeDialer::providerConfiguration(const DialTarget& target) const {
    // The server's address goes to charon as an address, its name as the identity it must prove.
    if (!isPlainName(target.serverIp, ".:") || target.serverIp.find_first_not_of("0123456789.:abcdefABCDEF") != std::string::npos)
        return foundation::fail(dialError(SdkErrorCode::invalidServerAddress, "The server's address is not an address"));
    // Without a host name the server has to prove its address instead. That is why the check below
    // also admits colons, as in 2001:db8::1.
    auto identity = target.serverAddress.empty() ? target.serverIp : target.serverAddress;
    if (!isPlainName(identity, ".-:") || identity.size() > 253)
        return foundation::fail(dialError(SdkErrorCode::invalidServerAddress, "The server's name is not a host name"));
    if (target.username.empty() || target.password.empty())
        return foundation::fail(dialError(SdkErrorCode::credentialsUnreadable, "The VPN user name or password is missing"));
    auto credentials = foundation::KeyedArchiver::archivedData(
        foundation::ArchiveDictionary{{"username", target.username}, {"password", target.password}});
    if (!credentials) return foundation::fail(dialError(SdkErrorCode::credentialsUnreadable, "The credentials cannot be archived"));
    foundation::Dictionary configuration{{"protocol", target.protocolSlug},
                                         {"server", target.serverIp},
                                         {"remoteIdentity", identity},
                                         {"AppGroup", target.appGroup},
                                         {"credentials", std::move(*credentials)}};
    // IPSec leaves here with its key, so it never needs the CA file that the rest of the function
    // reads.
    if (target.protocolSlug == "IPSEC") {
        if (target.sharedSecret.empty())
            return foundation::fail(dialError(NotConfiguredCode, "IPSec has no pre-shared key configured"));
        configuration["sharedSecret"] = foundation::Data(target.sharedSecret.begin(), target.sharedSecret.end());
        return configuration;
    }
    // The error_code overloads keep file system failures from throwing out of a function that
    // reports errors by value.
    std::error_code ec;
    if (settings_.caFile.empty() || !std::filesystem::is_regular_file(settings_.caFile, ec))
        return foundation::fail(dialError(NotConfiguredCode, "IKEv2 has no server CA configured"));
    // ec is tested after the call has set it, so a size that cannot be read is refused with the
    // same error as an oversized file.
    if (std::filesystem::file_size(settings_.caFile, ec) > MaximumCertificateSize || ec)
        return foundation::fail(dialError(NotConfiguredCode, "The IKEv2 server CA is too large"));
    std::ifstream in(settings_.caFile, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in) return foundation::fail(dialError(NotConfiguredCode, "The IKEv2 server CA cannot be read"));
    auto pem = text.str();
    configuration["ca"] = foundation::Data(pem.begin(), pem.end());
    return configuration;
}

}  // namespace kelvosdk
