/*
 * Checks RSA decryption of a base64 ciphertext with a private key taken from a secrets file. Each
 * test encrypts its own text with a generated key, writes the matching or a deliberately bad key
 * setting to a temporary file, loads it and decrypts. The failure cases pin which error is
 * reported at each stage, and that the ciphertext encoding is checked before the key.
 */
#include "foundation/RsaDecryption.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "SecretsFile.h"
#include "crypto/Base64.h"
#include "foundation/KorvexVPNSecrets.h"

using korvex::DecryptionError;
using korvex::KorvexVPNSecrets;

namespace {

foundation::Data dataOf(std::string_view text) { return {text.begin(), text.end()}; }

// A key pair made for this run only, like the peer's: 1024 bits.
class RsaDecryptTest : public testing::Test {
protected:
    // Runs once for the suite, and the tests share both keys without changing them. stranger_
    // serves to produce ciphertext that the configured key can't open.
    static void SetUpTestSuite() {
        key_ = new crypto::RsaPrivateKey(crypto::RsaPrivateKey::generate(1024).value());
        stranger_ = new crypto::RsaPrivateKey(crypto::RsaPrivateKey::generate(1024).value());
    }
    static void TearDownTestSuite() {
        delete key_;
        delete stranger_;
    }

    // Takes the setting as raw text so that a test can also store one that is not base64 or holds
    // no key.
    KorvexVPNSecrets secretsWithKey(std::string_view setting) {
        auto path = file_.write(foundation::Dictionary{{"rsaPrivateKey", setting}});
        return KorvexVPNSecrets::load(path).value();
    }
    KorvexVPNSecrets secrets() { return secretsWithKey(crypto::base64Encode(key_->pkcs1Der().value())); }
    static std::string encrypt(const crypto::RsaPrivateKey& key, std::string_view plain) {
        return crypto::base64Encode(key.encryptPkcs1(dataOf(plain)).value());
    }

    static inline crypto::RsaPrivateKey* key_ = nullptr;
    static inline crypto::RsaPrivateKey* stranger_ = nullptr;
    korvex::test::SecretsFile file_;
};

}  // namespace

TEST_F(RsaDecryptTest, DecryptsThePasswordReplyWithTheConfiguredKey) {
    const auto setting = crypto::base64Encode(key_->pkcs1Der().value());
    EXPECT_EQ(setting.find('\n'), std::string::npos);
    const auto ciphertext = encrypt(*key_, "pw-\xC3\xA9-123");
    // A 1024-bit key gives a block of 128 bytes, and base64 turns that into 43 groups of 4, which
    // is 172 characters without line breaks.
    EXPECT_EQ(ciphertext.size(), 172u);
    EXPECT_EQ(korvex::rsaDecrypt(ciphertext, secrets()), "pw-\xC3\xA9-123");

    // The overload without secrets finds its file through this variable. The secrets() call above
    // has already written that file, so the order matters.
    setenv("KORVEX_SECRETS_FILE", (file_.dir() / "secrets.plist").c_str(), 1);
    EXPECT_EQ(korvex::rsaDecrypt(ciphertext), "pw-\xC3\xA9-123");
    unsetenv("KORVEX_SECRETS_FILE");
}

TEST_F(RsaDecryptTest, ReportsEachFailureAsItsCase) {
    const auto good = encrypt(*key_, "password");
    auto withBreak = good;
    // One line break inside otherwise valid base64 is enough for the ciphertext to be refused.
    withBreak.insert(80, "\n");
    // The bytes 0xff and 0xfe never occur in UTF-8, so decryption succeeds and only the conversion
    // to text fails.
    const auto notUtf8 = crypto::base64Encode(key_->encryptPkcs1(foundation::Data{0x70, 0xff, 0xfe}).value());
    const auto goodKey = crypto::base64Encode(key_->pkcs1Der().value());

    struct Case {
        const char* name;
        std::string ciphertext, keySetting;
        DecryptionError::Case expected;
    };
    const Case cases[] = {
        {"line break in the ciphertext", withBreak, goodKey, DecryptionError::DataIsNotEncoded},
        {"ciphertext checked before the key", withBreak, "not base64!", DecryptionError::DataIsNotEncoded},
        {"key not base64", good, "not base64!", DecryptionError::KeyIsNotEncoded},
        {"key bytes no RSA key", good, crypto::base64Encode("not a key"), DecryptionError::InvalidKey},
        {"for another key", encrypt(*stranger_, "password"), goodKey, DecryptionError::UnableToDecrypt},
        {"plaintext not UTF-8", notUtf8, goodKey, DecryptionError::MalformedData},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = korvex::rsaDecrypt(c.ciphertext, secretsWithKey(c.keySetting));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, c.expected);
        EXPECT_EQ(result.error().toError().domain, DecryptionError::domain);
        // The converted error must keep the case as its code.
        EXPECT_EQ(result.error().toError().code, c.expected);
    }

    // The file loads without an RSA entry, and the gap shows only on decryption, as InvalidKey and
    // not as an encoding error.
    auto noKey = KorvexVPNSecrets::load(file_.write(foundation::Dictionary{{"aesKey", "x"}})).value();
    auto result = korvex::rsaDecrypt(good, noKey);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, DecryptionError::InvalidKey);
}
