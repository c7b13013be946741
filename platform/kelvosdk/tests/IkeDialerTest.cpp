#include <gtest/gtest.h>

#include "kelvosdk/IkeDialer.h"

namespace kelvosdk {
namespace {

// The tunnel's IKE engine names what the server refused; the SDK gives each its own
// code, whose text the app shows, and keeps the engine's error underneath.
TEST(IkeDialerTest, TurnsEachRefusalOfTheEngineIntoAnErrorOfItsOwn) {
    struct Case {
        const char* what;
        int engineCode;
        std::int64_t sdkCode;
    };
    const Case cases[] = {
        {"no answer", 3, 5100},
        {"user name or password refused", 4, IkeDialer::CredentialsRefusedCode},
        {"no proposal chosen", 8, IkeDialer::NoProposalChosenCode},
        {"server certificate refused", 9, IkeDialer::CertificateRefusedCode},
        {"no configuration for the dialled name", 10, IkeDialer::UnknownIdentityCode},
        {"IPSec shared secret refused", 11, IkeDialer::CredentialsRefusedCode},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        foundation::Error engine("KorvexIkeEngineErrorDomain", c.engineCode, "engine text");
        auto sdk = IkeDialer::startFailure(engine);
        EXPECT_EQ(sdk.domain, "KelvoSDK");
        EXPECT_EQ(sdk.code, c.sdkCode);
        ASSERT_TRUE(sdk.underlying);
        EXPECT_EQ(sdk.underlying->code, c.engineCode);
    }
    for (const auto& kept : {foundation::Error("KorvexIkeEngineErrorDomain", 7, "charon ended"),
                             foundation::Error("KorvexOpenVPNEngineErrorDomain", 4, "another engine's")}) {
        SCOPED_TRACE(kept.domain);
        auto same = IkeDialer::startFailure(kept);
        EXPECT_EQ(same.domain, kept.domain);
        EXPECT_EQ(same.code, kept.code);
    }
}

}  // namespace
}  // namespace kelvosdk
