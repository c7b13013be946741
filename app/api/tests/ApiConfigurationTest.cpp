/*
 * Carries secrets from a property list on disk through loading into an API configuration, and
 * checks that each value arrives in the right field.
 */
#include "api/ApiConfiguration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "foundation/FileUtilities.h"
#include "foundation/KorvexVPNSecrets.h"
#include "foundation/PropertyList.h"
#include "support/TempHome.h"

namespace korvex {
namespace {

TEST(ApiConfiguration, SecretsGiveTheKeysAndMayMoveAHostElsewhere) {
    support::TempHome home;
    const auto path = home.path() / "secrets.plist";
    // The two key strings are hex text: 64 digits make 32 bytes and 32 digits make 16.
    const foundation::Dictionary roles{{"aesKey", std::string(64, 'a')},
                                       {"aesIV", std::string(32, 'B')},
                                       {"memberAreaConstant", "AbCdEf"},
                                       {"apiGatewayHost", "127.0.0.1:8443"},
                                       {"extraCaFile", "/tmp/demo-ca.pem"}};
    auto bytes = foundation::PropertyList::encode(foundation::Value(roles), foundation::PropertyListFormat::XML);
    ASSERT_TRUE(bytes.has_value());
    // Each step stops the test on failure, because the next one dereferences its result.
    ASSERT_TRUE(foundation::writeFileAtomically(path, *bytes, 0600).has_value());
    ::chmod(path.c_str(), 0600);

    auto secrets = KorvexVPNSecrets::load(path);
    ASSERT_TRUE(secrets.has_value()) << secrets.error().localizedDescription();
    auto configuration = ApiConfiguration::fromSecrets(*secrets);
    ASSERT_TRUE(configuration.has_value()) << configuration.error().localizedDescription();
    EXPECT_EQ(configuration->apiGatewayHost, "127.0.0.1:8443");
    // The list above names no authentication host, so this shows that overriding one host leaves
    // the other at its default.
    EXPECT_EQ(configuration->authenticationHost, "auth.korvexvpn.com");  // the Info.plist's
    EXPECT_EQ(configuration->appConstant, "AbCdEf");
    EXPECT_EQ(configuration->tokenKeyHex, std::string(64, 'a'));
    // The capital letters must come through as written, with no change of case.
    EXPECT_EQ(configuration->tokenIvHex, std::string(32, 'B'));
    EXPECT_EQ(configuration->extraCaFile, "/tmp/demo-ca.pem");
}

}  // namespace
}  // namespace korvex
