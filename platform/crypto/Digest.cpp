/*
 * Computes MD5 and SHA-256 digests with OpenSSL's one-shot EVP_Digest, aborting the process when
 * it fails, so callers have no error to handle.
 */
#include "Digest.h"

#include <openssl/evp.h>

#include <cstdlib>

namespace crypto {

Md5Digest md5(std::span<const std::uint8_t> bytes) {
    Md5Digest digest{};
    unsigned int length = 0;
    // The default provider always has MD5; a failure here is a broken install.
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_md5(), nullptr) != 1 ||
        length != digest.size())
        std::abort();
    return digest;
}

Md5Digest md5(std::string_view text) {
    return md5(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
    Sha256Digest digest{};
    unsigned int length = 0;
    // EVP_Digest is not told the size of the output array, so the array must match the algorithm:
    // 32 bytes here.
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != digest.size())
        std::abort();
    return digest;
}

}  // namespace crypto
