/*
 * Builds the backend client's configuration from the secrets file, with the Info.plist as second
 * source for hosts and the callback. standard loads the secrets and hands them to fromSecrets,
 * which does the mapping. A missing host or file path becomes an empty string, while a missing
 * crypto value fails the whole configuration.
 */
#include "api/ApiConfiguration.h"

#include "foundation/BundleConfiguration.h"
#include "foundation/KorvexVPNSecrets.h"

namespace korvex {

foundation::Expected<ApiConfiguration> ApiConfiguration::fromSecrets(const KorvexVPNSecrets& secrets) {
    auto optional = [&](std::string_view role) { return secrets.value(role).value_or(""); };
    // The secrets file may point a host elsewhere (the demo run's loopback backend).
    auto host = [&](std::string_view role, std::string_view infoKey) {
        // A value present in the secrets wins even when it is empty; the Info.plist is consulted
        // only when the role is absent.
        if (auto value = secrets.value(role)) return *value;
        return BundleConfiguration::infoString(infoKey).value_or("");
    };
    ApiConfiguration configuration;
    configuration.apiGatewayHost = host(apiGatewayHostRole, "API Gateway Host");
    configuration.assetBucketHost = host(assetBucketHostRole, "Asset Bucket Host");
    configuration.remoteConfigurationHost = host(remoteConfigurationHostRole, "Remote Configuration Host");
    configuration.updateHost = host(updateHostRole, "Update Host");
    configuration.authenticationHost = host(authenticationHostRole, "Auth Host");
    configuration.extraCaFile = optional(extraCaFileRole);
    configuration.updateSigningChainFile = optional(updateSigningChainRole);
    configuration.codeExchangeRedirectUri = host(codeExchangeRedirectRole, "White Label Callback");
    auto constant = secrets.memberAreaConstant();
    auto key = secrets.aesKey();
    auto iv = secrets.aesIV();
    // Checked before any is dereferenced. If several are missing, the caller sees the first error
    // in the order constant, key, IV.
    if (!constant) return foundation::fail(constant.error());
    if (!key) return foundation::fail(key.error());
    if (!iv) return foundation::fail(iv.error());
    configuration.appConstant = *constant;
    configuration.tokenKeyHex = *key;
    configuration.tokenIvHex = *iv;
    return configuration;
}

foundation::Expected<ApiConfiguration> ApiConfiguration::standard() {
    auto secrets = KorvexVPNSecrets::load();
    if (!secrets) return foundation::fail(secrets.error());
    return fromSecrets(*secrets);
}

}  // namespace korvex
