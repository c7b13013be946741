#include "api/ApiConfiguration.h"

#include "foundation/KorvexVPNSecrets.h"

namespace korvex {

foundation::Expected<ApiConfiguration> ApiConfiguration::fromSecrets(const KorvexVPNSecrets& secrets) {
    auto optional = [&](std::string_view role) { return secrets.value(role).value_or(""); };
    ApiConfiguration configuration;
    configuration.apiGatewayHost = optional(apiGatewayHostRole);
    configuration.assetBucketHost = optional(assetBucketHostRole);
    configuration.remoteConfigurationHost = optional(remoteConfigurationHostRole);
    configuration.updateHost = optional(updateHostRole);
    configuration.authenticationHost = optional(authenticationHostRole);
    configuration.extraCaFile = optional(extraCaFileRole);
    auto constant = secrets.memberAreaConstant();
    auto key = secrets.aesKey();
    auto iv = secrets.aesIV();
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
