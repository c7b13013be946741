#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "DecryptionError.h"
#include "crypto/RsaPrivateKey.h"
#include "foundation/Value.h"

namespace korvex {

class KorvexVPNSecrets;

// The base64 ciphertext of the backend's password reply, decrypted with the
// app's RSA private key (base64 DER PKCS#1) into UTF-8 text. Logs nothing.
std::expected<std::string, DecryptionError> rsaDecrypt(std::string_view ciphertext,
                                                       const KorvexVPNSecrets& secrets);
std::expected<std::string, DecryptionError> rsaDecrypt(std::string_view ciphertext);

// RSAES-PKCS1-v1_5 with the given key.
std::expected<foundation::Data, DecryptionError> rsaDecryptData(std::span<const std::uint8_t> ciphertext,
                                                                const crypto::RsaPrivateKey& key);

}  // namespace korvex
