#include "crypto/CryptoError.h"
#include "crypto/RsaPrivateKey.h"

#include <openssl/bio.h>
#include <openssl/pem.h>

#include <gtest/gtest.h>

#include "TestBytes.h"

using crypto::RsaPrivateKey;
using crypto::test::bytes;

namespace {

// Made once per run: 1024 bits like the peer's key, and never written anywhere.
const RsaPrivateKey& testKey() {
    static const RsaPrivateKey key = RsaPrivateKey::generate(1024).value();
    return key;
}

std::string pkcs8Pem(const foundation::Data& pkcs1Der) {
    const unsigned char* cursor = pkcs1Der.data();
    EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &cursor, static_cast<long>(pkcs1Der.size()));
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(length));
    BIO_free(bio);
    EVP_PKEY_free(key);
    return pem;
}

}  // namespace

TEST(RsaPrivateKey, DecryptsWhatItsPublicHalfEncryptedAfterADerRoundTrip) {
    const auto der = testKey().pkcs1Der().value();
    EXPECT_EQ(der[0], 0x30);  // an ASN.1 SEQUENCE: RSAPrivateKey
    auto imported = RsaPrivateKey::fromDer(der);
    ASSERT_TRUE(imported) << imported.error().localizedDescription();
    EXPECT_EQ(imported->modulusBytes(), 128u);

    const auto secret = bytes("vpn-password-\xC3\xA9");
    auto ciphertext = testKey().encryptPkcs1(secret);
    ASSERT_TRUE(ciphertext);
    EXPECT_EQ(ciphertext->size(), 128u);
    EXPECT_EQ(imported->decryptPkcs1(*ciphertext), secret);
}

TEST(RsaPrivateKey, ImportsPkcs8Pem) {
    auto imported = RsaPrivateKey::fromPem(pkcs8Pem(testKey().pkcs1Der().value()));
    ASSERT_TRUE(imported) << imported.error().localizedDescription();
    auto ciphertext = testKey().encryptPkcs1(bytes("x"));
    EXPECT_EQ(imported->decryptPkcs1(ciphertext.value()), bytes("x"));
}

TEST(RsaPrivateKey, RefusesKeyBytesThatAreNoRsaPrivateKey) {
    auto der = testKey().pkcs1Der().value();
    auto truncated = foundation::Data(der.begin(), der.end() - 10);
    auto trailing = der;
    trailing.push_back(0);
    auto ecKey = EVP_EC_gen("P-256");
    int ecLength = i2d_PrivateKey(ecKey, nullptr);
    foundation::Data ecDer(static_cast<std::size_t>(ecLength));
    unsigned char* cursor = ecDer.data();
    i2d_PrivateKey(ecKey, &cursor);
    EVP_PKEY_free(ecKey);

    const std::pair<const char*, foundation::Data> cases[] = {
        {"empty", {}},
        {"text", bytes("not a key")},
        {"truncated", truncated},
        {"trailing byte", trailing},
        {"EC key", ecDer},
    };
    for (const auto& [name, data] : cases) {
        SCOPED_TRACE(name);
        auto key = RsaPrivateKey::fromDer(data);
        ASSERT_FALSE(key);
        EXPECT_EQ(key.error().code, static_cast<std::int64_t>(crypto::ErrorCode::InvalidKey));
    }
    EXPECT_FALSE(RsaPrivateKey::fromPem("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"));
}

TEST(RsaPrivateKey, ReportsOpensslsReasonWhenTheCiphertextIsNotForThisKey) {
    auto other = RsaPrivateKey::generate(1024).value();
    auto ciphertext = other.encryptPkcs1(bytes("for someone else")).value();
    auto result = testKey().decryptPkcs1(ciphertext);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, static_cast<std::int64_t>(crypto::ErrorCode::DecryptionFailed));
    EXPECT_NE(result.error().userInfo.find(crypto::OpensslReasonKey), result.error().userInfo.end());

    EXPECT_FALSE(testKey().decryptPkcs1(foundation::Data(127, 1)));  // wrong length
}
