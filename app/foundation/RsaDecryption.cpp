/*
 * Turns base64 ciphertext into UTF-8 text in fixed steps: decode the ciphertext, obtain and parse
 * the key, decrypt, check the encoding. The first step that fails ends the run with its own
 * DecryptionError kind, so the order decides which error a caller sees.
 */
#include "RsaDecryption.h"

#include "KorvexVPNSecrets.h"
#include "crypto/Base64.h"
#include "crypto/CryptoError.h"

namespace korvex {
namespace {

// Walks one code point at a time: the lead byte sets the number of continuation bytes, each adding
// six bits. E2 82 AC starts with 2, becomes 0x82, then 0x20AC.
bool isUtf8(std::span<const std::uint8_t> bytes) {
    static constexpr std::uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t lead = bytes[i];
        std::size_t extra = 0;
        std::uint32_t cp = lead;
        if (lead >= 0xF0 && lead <= 0xF7) {
            extra = 3, cp = lead & 0x07;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2, cp = lead & 0x0F;
        } else if (lead >= 0xC0 && lead <= 0xDF) {
            extra = 1, cp = lead & 0x1F;
        } else if (lead >= 0x80) {
            return false;
        }
        // The last continuation byte must lie inside the input, or the loop below would read past
        // its end.
        if (i + extra >= bytes.size() && extra > 0) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (bytes[i + k] & 0x3F);
        }
        // Refuses overlong forms, surrogates and values above the Unicode range. C0 80 decodes to
        // 0, below the two-byte minimum of 0x80, and fails here.
        if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

// A setting that is not base64 gives KeyIsNotEncoded; one that decodes but does not parse as a key
// gives InvalidKey with the parser's description.
std::expected<std::string, DecryptionError> decryptWithSetting(const foundation::Data& ciphertext,
                                                               std::string_view keySetting) {
    auto keyBytes = crypto::base64Decode(keySetting);
    if (!keyBytes) return std::unexpected(DecryptionError{DecryptionError::KeyIsNotEncoded, {}});
    auto key = crypto::RsaPrivateKey::fromDer(*keyBytes);
    std::fill(keyBytes->begin(), keyBytes->end(), 0);
    if (!key)
        return std::unexpected(
            DecryptionError{DecryptionError::InvalidKey, key.error().localizedDescription()});
    auto plain = rsaDecryptData(ciphertext, *key);
    if (!plain) return std::unexpected(plain.error());
    if (!isUtf8(*plain)) return std::unexpected(DecryptionError{DecryptionError::MalformedData, {}});
    return std::string(plain->begin(), plain->end());
}

}  // namespace

std::expected<std::string, DecryptionError> rsaDecrypt(std::string_view ciphertext,
                                                       const KorvexVPNSecrets& secrets) {
    // Decoded before the key is fetched, so malformed input is reported as such even when the key
    // is unavailable too.
    auto data = crypto::base64Decode(ciphertext);
    if (!data) return std::unexpected(DecryptionError{DecryptionError::DataIsNotEncoded, {}});
    auto setting = secrets.rsaPrivateKey();
    if (!setting)
        return std::unexpected(
            DecryptionError{DecryptionError::InvalidKey, setting.error().localizedDescription()});
    return decryptWithSetting(*data, *setting);
}

std::expected<std::string, DecryptionError> rsaDecrypt(std::string_view ciphertext) {
    // Only the success of this decoding is used, to report bad input before loading the secrets;
    // the other overload decodes the text again.
    auto data = crypto::base64Decode(ciphertext);
    if (!data) return std::unexpected(DecryptionError{DecryptionError::DataIsNotEncoded, {}});
    auto secrets = KorvexVPNSecrets::load();
    if (!secrets)
        return std::unexpected(
            DecryptionError{DecryptionError::InvalidKey, secrets.error().localizedDescription()});
    return rsaDecrypt(ciphertext, *secrets);
}

std::expected<foundation::Data, DecryptionError> rsaDecryptData(std::span<const std::uint8_t> ciphertext,
                                                                const crypto::RsaPrivateKey& key) {
    auto plain = key.decryptPkcs1(ciphertext);
    if (plain) return std::move(*plain);
    const auto& info = plain.error().userInfo;
    // A failure that carries no OpenSSL reason is reported as EmptyData, without a description.
    if (info.find(crypto::OpensslReasonKey) == info.end())
        return std::unexpected(DecryptionError{DecryptionError::EmptyData, {}});
    return std::unexpected(
        DecryptionError{DecryptionError::UnableToDecrypt, plain.error().localizedDescription()});
}

}  // namespace korvex
