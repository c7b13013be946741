#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "foundation/Error.h"
#include "foundation/Value.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace crypto {

// An RSA private key; immutable, cheap to copy, safe to share between threads.
class RsaPrivateKey final {
public:
    // PKCS#1 RSAPrivateKey or PKCS#8 PrivateKeyInfo, DER; nothing may follow the key.
    static foundation::Expected<RsaPrivateKey> fromDer(std::span<const std::uint8_t> der);
    static foundation::Expected<RsaPrivateKey> fromPem(std::string_view pem);
    static foundation::Expected<RsaPrivateKey> generate(unsigned bits);

    // RSAES-PKCS1-v1_5 (RFC 8017), the padding the peer uses. On failure the
    // error carries OpenSSL's reason under OpensslReasonKey when it gave one.
    foundation::Expected<foundation::Data> decryptPkcs1(std::span<const std::uint8_t> ciphertext) const;
    // With the public half; for peers and tests that play the other side.
    foundation::Expected<foundation::Data> encryptPkcs1(std::span<const std::uint8_t> plaintext) const;

    // PKCS#1 RSAPrivateKey DER.
    foundation::Expected<foundation::Data> pkcs1Der() const;
    std::size_t modulusBytes() const;

private:
    explicit RsaPrivateKey(std::shared_ptr<EVP_PKEY> key) : key_(std::move(key)) {}
    static foundation::Expected<RsaPrivateKey> adopt(EVP_PKEY* key, std::string_view what);

    std::shared_ptr<EVP_PKEY> key_;
};

}  // namespace crypto
