/*
 * Encrypts and decrypts whole messages with AES-256-GCM through OpenSSL's EVP calls, keeping the
 * tag behind the ciphertext. Both directions take the same path: check the sizes, set up a context
 * with key and IV, feed the additional data, then the text, then finish. They differ in the tag:
 * sealing can read it only after the finishing step, while opening must supply it before that
 * step. No state outlives a call, so the caller chooses the IV and must not reuse one with the
 * same key, which GCM does not tolerate.
 */
#include "AesGcm.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>
#include <optional>

#include "CryptoError.h"

namespace crypto {
namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

foundation::Error argumentError(std::string_view what) {
    return foundation::Error(std::string(ErrorDomain),
                             static_cast<std::int64_t>(ErrorCode::InvalidArgument), what);
}

// EVP lengths are int, so the size casts in the functions below rely on the INT_MAX limits checked
// here. Call it before start, which reads a full 32 bytes from the key pointer without looking at
// its size.
std::optional<foundation::Error> checkArguments(std::span<const std::uint8_t> key,
                                                std::span<const std::uint8_t> iv,
                                                std::size_t textSize, std::size_t aadSize) {
    if (key.size() != AesGcm::keySize) return argumentError("AES-256-GCM needs a 32-byte key");
    if (iv.empty() || iv.size() > INT_MAX) return argumentError("AES-GCM needs a non-empty IV");
    // When opening, textSize still includes the tag, so the longest ciphertext accepted there is
    // INT_MAX - 16 bytes.
    if (textSize > INT_MAX || aadSize > INT_MAX) return argumentError("AES-GCM input too long");
    return std::nullopt;
}

// Returns a null context when any step fails and leaves OpenSSL's errors queued, so that the
// caller can report them through opensslError.
CipherContext start(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                    bool encrypt) {
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx) return ctx;
    const int enc = encrypt ? 1 : 0;
    // The order matters: choose the cipher, set the IV length, and only then pass key and IV. GCM
    // assumes a 12-byte IV until told otherwise, so a 16-byte IV passed too early would not be
    // used in full.
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, enc) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()),
                            nullptr) != 1 ||
        EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), iv.data(), enc) != 1)
        ctx.reset();
    return ctx;
}

// A null output pointer tells OpenSSL that these bytes are authenticated but not encrypted. They
// must go in before any text; an empty span counts as success without a call.
bool addAad(EVP_CIPHER_CTX* ctx, std::span<const std::uint8_t> aad) {
    int unused = 0;
    return aad.empty() ||
           EVP_CipherUpdate(ctx, nullptr, &unused, aad.data(), static_cast<int>(aad.size())) == 1;
}

}  // namespace

foundation::Expected<foundation::Data> AesGcm::seal(std::span<const std::uint8_t> key,
                                                    std::span<const std::uint8_t> iv,
                                                    std::span<const std::uint8_t> plaintext,
                                                    std::span<const std::uint8_t> aad) {
    if (auto error = checkArguments(key, iv, plaintext.size(), aad.size()))
        return foundation::fail(*error);
    auto ctx = start(key, iv, true);
    if (!ctx) return foundation::fail(opensslError(ErrorCode::EncryptionFailed, "AES-GCM set-up failed"));
    // Room for ciphertext and tag together: 20 bytes of plaintext give a 36-byte result.
    foundation::Data out(plaintext.size() + tagSize);
    int written = 0;
    int final = 0;
    // GCM ciphertext is as long as its plaintext, so written + final equals plaintext.size() and
    // the tag fills exactly the last 16 bytes. The chain stops at the first failing call.
    if (!addAad(ctx.get(), aad) ||
        EVP_CipherUpdate(ctx.get(), out.data(), &written, plaintext.data(),
                         static_cast<int>(plaintext.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + written, &final) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, tagSize,
                            out.data() + written + final) != 1)
        return foundation::fail(opensslError(ErrorCode::EncryptionFailed, "AES-GCM encryption failed"));
    return out;
}

foundation::Expected<foundation::Data> AesGcm::open(std::span<const std::uint8_t> key,
                                                    std::span<const std::uint8_t> iv,
                                                    std::span<const std::uint8_t> combined,
                                                    std::span<const std::uint8_t> aad) {
    if (auto error = checkArguments(key, iv, combined.size(), aad.size()))
        return foundation::fail(*error);
    // Keeps the subtraction below from wrapping around. Exactly 16 bytes is still valid and stands
    // for an empty plaintext; 15 bytes are reported like a tag that does not match.
    if (combined.size() < tagSize)
        return foundation::fail(foundation::Error(
            std::string(ErrorDomain), static_cast<std::int64_t>(ErrorCode::AuthenticationFailed),
            "AES-GCM message shorter than its tag"));
    auto ctx = start(key, iv, false);
    if (!ctx) return foundation::fail(opensslError(ErrorCode::DecryptionFailed, "AES-GCM set-up failed"));
    const std::size_t textSize = combined.size() - tagSize;
    // OpenSSL only reads the expected tag, but its prototype takes a mutable pointer.
    std::array<std::uint8_t, tagSize> tag{};
    // A 36-byte message splits into 20 bytes of ciphertext and the tag in bytes 20 to 35.
    std::copy(combined.begin() + static_cast<std::ptrdiff_t>(textSize), combined.end(), tag.begin());
    foundation::Data out(textSize);
    int written = 0;
    int final = 0;
    // The update call already writes plaintext to out, but nothing has vouched for it until the
    // final call has compared the tag set here.
    if (!addAad(ctx.get(), aad) ||
        EVP_CipherUpdate(ctx.get(), out.data(), &written, combined.data(),
                         static_cast<int>(textSize)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tagSize, tag.data()) != 1)
        return foundation::fail(opensslError(ErrorCode::DecryptionFailed, "AES-GCM decryption failed"));
    if (EVP_CipherFinal_ex(ctx.get(), out.data() + written, &final) != 1) {
        // Wipes the unverified plaintext before its memory is released; unlike a plain memset,
        // OPENSSL_cleanse is not optimised away.
        OPENSSL_cleanse(out.data(), out.size());
        // The text is dropped on purpose. Emptying the queue keeps this failure from being
        // reported as the cause of a later one on the same thread.
        drainOpensslErrors();
        return foundation::fail(foundation::Error(
            std::string(ErrorDomain), static_cast<std::int64_t>(ErrorCode::AuthenticationFailed),
            "AES-GCM authentication failed"));
    }
    return out;
}

}  // namespace crypto
