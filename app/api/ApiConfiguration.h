#pragma once

// What the backend client is configured with: the hosts (a name, or a name and
// a port), the app's fixed 6-letter constant and the token replies' AES key
// and IV. None of it is built into the code; the composition root reads it
// from the secrets file, tests write their own.

#include <filesystem>
#include <string>
#include <string_view>

#include "foundation/Error.h"

namespace korvex {

class KorvexVPNSecrets;

struct ApiConfiguration {
    std::string apiGatewayHost{};
    std::string assetBucketHost{};
    std::string remoteConfigurationHost{};
    std::string updateHost{};
    std::string authenticationHost{};
    // Six ASCII letters; part of the device digest header.
    std::string appConstant{};
    // 64 lower-case hex characters (AES-256).
    std::string tokenKeyHex{};
    // 32 upper-case hex characters.
    std::string tokenIvHex{};
    // The white-label client's callback, registered for the code exchange.
    std::string codeExchangeRedirectUri{};
    // PEM CA trusted beside the system's, for a backend with a private CA.
    std::filesystem::path extraCaFile{};
    // PEM certificates of the chain that signs released update packages, leaf first; without
    // it no downloaded update is ever opened.
    std::filesystem::path updateSigningChainFile{};

    // Roles of the secrets file beside the crypto ones. A host role, when
    // present, overrides the Info.plist's host; the CA may be absent.
    static constexpr std::string_view apiGatewayHostRole = "apiGatewayHost";
    static constexpr std::string_view assetBucketHostRole = "assetBucketHost";
    static constexpr std::string_view remoteConfigurationHostRole = "remoteConfigurationHost";
    static constexpr std::string_view updateHostRole = "updateHost";
    static constexpr std::string_view authenticationHostRole = "authenticationHost";
    static constexpr std::string_view extraCaFileRole = "extraCaFile";
    static constexpr std::string_view updateSigningChainRole = "updateSigningChain";
    static constexpr std::string_view codeExchangeRedirectRole = "whiteLabelCallback";

    static foundation::Expected<ApiConfiguration> fromSecrets(const KorvexVPNSecrets& secrets);
    // From the secrets file.
    static foundation::Expected<ApiConfiguration> standard();
};

}  // namespace korvex
