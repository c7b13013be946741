/*
 * Sets up both ends of a loopback conversation: one key set goes to the backend and, through
 * localBackendConfiguration, to the client, so both must get the same set for the client to
 * decrypt the tokens. The test authority and the RSA key are built once per process, while the AES
 * key and IV are new for each key set. storeSignIn works on the shared AppManager, so a later
 * sign-in replaces the tokens of an earlier one.
 */
#include "api/testing/LocalBackendClient.h"

#include <cctype>

#include "api/AppManager.h"
#include "api/AuthObject.h"
#include "crypto/Base64.h"
#include "crypto/Random.h"
#include "crypto/RsaPrivateKey.h"
#include "foundation/CodingUtilities.h"

namespace korvex::testing {

namespace {

std::string randomHex(std::size_t bytes) { return hexString(*crypto::randomBytes(bytes)); }

// The static's initialiser generates the key on the first call and later calls return the same
// string, so two key sets differ in AES key and IV but not here.
const std::string& rsaKeyBase64() {
    static const std::string key = [] {
        auto rsa = crypto::RsaPrivateKey::generate(2048);
        return crypto::base64Encode(*rsa->pkcs1Der());
    }();
    return key;
}

}  // namespace

support::TestPki& testPki() {
    static support::TestPki shared;
    return shared;
}

support::BackendKeys makeBackendKeys(IvCase ivCase) {
    auto iv = randomHex(16);
    // Changes letters only: 0a1f becomes 0A1F and still means the same bytes. The cast to unsigned
    // char is needed because toupper is undefined for negative values.
    if (ivCase == IvCase::Upper)
        for (auto& c : iv) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return {randomHex(32), std::move(iv), rsaKeyBase64()};
}

ApiConfiguration localBackendConfiguration(support::LocalBackend& backend, const support::BackendKeys& keys) {
    ApiConfiguration configuration;
    configuration.apiGatewayHost = backend.host();
    configuration.assetBucketHost = "localhost:" + std::to_string(backend.server().port());
    configuration.remoteConfigurationHost = configuration.assetBucketHost;
    configuration.updateHost = configuration.assetBucketHost;
    // The .invalid domain is reserved and never resolves, so a request sent there fails.
    configuration.authenticationHost = "auth.invalid";
    configuration.appConstant = "QwErTy";
    configuration.tokenKeyHex = keys.aesKeyHex;
    configuration.tokenIvHex = keys.aesIvHex;
    configuration.extraCaFile = testPki().ca().certificate;
    return configuration;
}

NetworkingEnvironment testDeviceEnvironment() {
    NetworkingEnvironment environment;
    environment.platformUUID = [] { return std::string("4C4C4544-0000-1111-2222-333344445555"); };
    environment.deviceModel = [] { return std::string("TestBook1,1"); };
    environment.shortVersion = [] { return std::string("2.4.1"); };
    environment.preferredLanguageCode = [] { return std::string("en"); };
    environment.releaseCode = [] { return std::string("QA"); };
    environment.vpnStatus = [] { return 0; };
    environment.logout = [] {};
    environment.track = [](std::int64_t, const foundation::Dictionary&) {};
    return environment;
}

support::IssuedTokens storeSignIn(support::LocalBackend& backend, foundation::UserDefaults& defaults,
                                  std::optional<foundation::Date> createdAt) {
    auto tokens = backend.issueTokens();
    AppManager::shared().saveTokens(AuthObject{tokens.accessToken, tokens.refreshToken, tokens.tokenType,
                                               tokens.accessTokenExpiry, tokens.refreshTokenExpiry, tokens.customerId},
                                    false);
    // Runs after saveTokens, so the date chosen here is the one left in the defaults, and before
    // restoreTokens. Removing the key for nullopt keeps an earlier sign-in's date from lingering.
    if (createdAt)
        (void)defaults.set("access_token_created_at", *createdAt);
    else
        (void)defaults.remove("access_token_created_at");
    AppManager::shared().restoreTokens();
    return tokens;
}

}  // namespace korvex::testing
