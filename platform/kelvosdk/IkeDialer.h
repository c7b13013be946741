#pragma once

// Dials IKEv2 (EAP-MSCHAPv2, the server's certificate checked against the
// configured CA with the dialled host name as its identity) and IPSec (IKEv1
// with the pre-shared key and XAuth) through the network-extension service,
// whose tunnel program runs charon. charon has no pause.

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

class IkeDialer final : public ServiceDialer {
public:
    struct Settings {
        // The CA (PEM) that IKEv2 servers' certificates must come from; IKEv2 fails without it.
        std::filesystem::path caFile;
        // The service's socket; empty for $RUNDIR/netext.sock.
        std::string serviceSocket;
        std::chrono::milliseconds statisticsInterval{1000};
        std::chrono::milliseconds stopTimeout{5000};
    };

    // The SDK's error for a dial that lacks its CA or pre-shared key.
    static constexpr std::int64_t NotConfiguredCode = codeOf(SdkErrorCode::noServer);
    // The SDK's errors for what the server refused, each with a text of its own in the app.
    static constexpr std::int64_t CredentialsRefusedCode = codeOf(SdkErrorCode::credentialsRefused);
    static constexpr std::int64_t CertificateRefusedCode = codeOf(SdkErrorCode::certificateRefused);
    static constexpr std::int64_t NoProposalChosenCode = codeOf(SdkErrorCode::noProposalChosen);
    static constexpr std::int64_t UnknownIdentityCode = codeOf(SdkErrorCode::unknownIdentity);

    static bool handles(std::string_view slug) { return slug == "IKEV" || slug == "IPSEC"; }
    // KORVEX_IKE_CA names the CA's PEM file.
    static Settings settingsFromEnvironment();

    static std::shared_ptr<IkeDialer> make(Settings settings, std::shared_ptr<Dialer> fallback = nullptr);

    // "protocol", "server", "remoteIdentity", "credentials" (a keyed archive), and
    // "ca" for IKEv2 or "sharedSecret" for IPSec.
    foundation::Expected<foundation::Dictionary> providerConfiguration(const DialTarget& target) const;
    // The tunnel's IKE engine error as the SDK reports it; the engine's error stays underneath.
    static foundation::Error startFailure(const foundation::Error& engine);

private:
    IkeDialer(Settings settings, std::shared_ptr<Dialer> fallback);
    bool handlesProtocol(std::string_view slug) const override { return handles(slug); }
    foundation::Expected<foundation::Dictionary> configurationFor(const DialTarget& target) const override {
        return providerConfiguration(target);
    }

    const Settings settings_;
};

}  // namespace kelvosdk
