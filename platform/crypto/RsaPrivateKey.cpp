/*
 * Loads, generates and uses RSA private keys through OpenSSL's EVP calls. The three factories end
 * in adopt, which takes over the raw key and lets only RSA keys through. Encryption and decryption
 * first ask for the largest output size, then run into a buffer of that size and trim it. Each of
 * these operations makes its own context, so copies of a key share nothing but the
 * reference-counted EVP_PKEY.
 */
#include "RsaPrivateKey.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <climits>

#include "CryptoError.h"

namespace crypto {
namespace {

using PkeyContext = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

// For refusals decided here rather than by OpenSSL; the error carries no OpenSSL reason.
foundation::Error plainError(ErrorCode code, std::string_view what) {
    return foundation::Error(std::string(ErrorDomain), static_cast<std::int64_t>(code), what);
}

}  // namespace

// Takes ownership of key on success and failure alike, so callers must not free it afterwards.
// Null means that the OpenSSL call just before failed, and its queued reason goes into the error.
foundation::Expected<RsaPrivateKey> RsaPrivateKey::adopt(EVP_PKEY* key, std::string_view what) {
    if (!key) return foundation::fail(opensslError(ErrorCode::InvalidKey, what));
    // Ownership comes before the type check, so that a key of another type is freed on the early
    // return.
    std::shared_ptr<EVP_PKEY> owned(key, &EVP_PKEY_free);
    // The loaders also parse other key types, such as EC keys, which are turned away here.
    if (!EVP_PKEY_is_a(key, "RSA"))
        return foundation::fail(plainError(ErrorCode::InvalidKey, "the key is not an RSA key"));
    return RsaPrivateKey(std::move(owned));
}

foundation::Expected<RsaPrivateKey> RsaPrivateKey::fromDer(std::span<const std::uint8_t> der) {
    if (der.empty() || der.size() > LONG_MAX)
        return foundation::fail(plainError(ErrorCode::InvalidKey, "no RSA private key data"));
    const unsigned char* cursor = der.data();
    EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &cursor, static_cast<long>(der.size()));
    // d2i_AutoPrivateKey moves cursor past what it parsed, so a cursor short of the end means
    // extra bytes. The key is not yet owned by anything and must be freed by hand. A failed parse
    // leaves key null and is reported by adopt.
    if (key && cursor != der.data() + der.size()) {
        EVP_PKEY_free(key);
        return foundation::fail(plainError(ErrorCode::InvalidKey, "data follows the RSA private key"));
    }
    return adopt(key, "not an RSA private key in DER");
}

foundation::Expected<RsaPrivateKey> RsaPrivateKey::fromPem(std::string_view pem) {
    // BIO_new_mem_buf takes an int length and treats a negative one as a request to call strlen,
    // so the cast must not overflow.
    if (pem.size() > INT_MAX)
        return foundation::fail(plainError(ErrorCode::InvalidKey, "PEM text too long"));
    // The BIO reads the caller's text in place, without a copy. As the length is given, pem needs
    // no terminating NUL.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                  &BIO_free);
    if (!bio) return foundation::fail(opensslError(ErrorCode::InvalidKey, "cannot read PEM"));
    // A null passphrase callback keeps OpenSSL from prompting on a terminal.
    auto noPassphrase = [](char*, int, int, void*) { return 0; };
    return adopt(PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr),
                 "not an RSA private key in PEM");
}

foundation::Expected<RsaPrivateKey> RsaPrivateKey::generate(unsigned bits) {
    return adopt(EVP_RSA_gen(bits), "RSA key generation failed");
}

foundation::Expected<foundation::Data> RsaPrivateKey::decryptPkcs1(
    std::span<const std::uint8_t> ciphertext) const {
    PkeyContext ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key_.get(), nullptr), &EVP_PKEY_CTX_free);
    std::size_t size = 0;
    // With a null output the decrypt call only reports an upper bound, the modulus size: 256 bytes
    // for a 2048-bit key.
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_decrypt(ctx.get(), nullptr, &size, ciphertext.data(), ciphertext.size()) != 1)
        return foundation::fail(opensslError(ErrorCode::DecryptionFailed, "RSA decryption failed"));
    foundation::Data out(size);
    // size goes in as the buffer's capacity and comes out as the true plaintext length.
    if (EVP_PKEY_decrypt(ctx.get(), out.data(), &size, ciphertext.data(), ciphertext.size()) != 1) {
        // Clears whatever the failed call may have written before the buffer is freed.
        OPENSSL_cleanse(out.data(), out.size());
        return foundation::fail(opensslError(ErrorCode::DecryptionFailed, "RSA decryption failed"));
    }
    // Cuts off the unused tail: a 16-byte secret under a 2048-bit key shrinks the buffer from 256
    // to 16 bytes.
    out.resize(size);
    return out;
}

// The padding takes at least 11 bytes, so a 2048-bit key accepts up to 245 bytes of plaintext;
// more ends in EncryptionFailed. The padding is random, so equal plaintexts give different
// ciphertexts.
foundation::Expected<foundation::Data> RsaPrivateKey::encryptPkcs1(
    std::span<const std::uint8_t> plaintext) const {
    PkeyContext ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key_.get(), nullptr), &EVP_PKEY_CTX_free);
    std::size_t size = 0;
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_encrypt(ctx.get(), nullptr, &size, plaintext.data(), plaintext.size()) != 1)
        return foundation::fail(opensslError(ErrorCode::EncryptionFailed, "RSA encryption failed"));
    foundation::Data out(size);
    if (EVP_PKEY_encrypt(ctx.get(), out.data(), &size, plaintext.data(), plaintext.size()) != 1)
        return foundation::fail(opensslError(ErrorCode::EncryptionFailed, "RSA encryption failed"));
    out.resize(size);
    return out;
}

foundation::Expected<foundation::Data> RsaPrivateKey::pkcs1Der() const {
    // i2d_PrivateKey writes an RSA key in its type-specific form, PKCS#1.
    const int length = i2d_PrivateKey(key_.get(), nullptr);
    if (length <= 0) return foundation::fail(opensslError(ErrorCode::InvalidKey, "cannot encode the RSA key"));
    foundation::Data der(static_cast<std::size_t>(length));
    // i2d_PrivateKey advances the pointer it is given past the written bytes, hence a separate
    // cursor. The null call above only measured the length.
    unsigned char* cursor = der.data();
    if (i2d_PrivateKey(key_.get(), &cursor) != length)
        return foundation::fail(opensslError(ErrorCode::InvalidKey, "cannot encode the RSA key"));
    return der;
}

// This is also the length of a ciphertext: 256 for a 2048-bit key.
std::size_t RsaPrivateKey::modulusBytes() const {
    return static_cast<std::size_t>(EVP_PKEY_get_size(key_.get()));
}

}  // namespace crypto
