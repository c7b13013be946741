/*
 * Opens and seals the encrypted "code" of a token reply. decrypt goes from base64 through AES-GCM
 * and a UTF-8 check to AuthObject::decode, and encrypt runs the opposite way. Both get their key
 * and IV from keyBytes, so a bad configuration fails alike on either side. Each stage of decrypt
 * has its own error code, which tells where a reply broke.
 */
#include "api/AuthToken.h"

#include <array>

#include "api/ReplyDecoding.h"
#include "crypto/AesGcm.h"
#include "crypto/Base64.h"
#include "foundation/CodingUtilities.h"

namespace korvex {

namespace {

constexpr std::array<std::string_view, 1> tokenKeys{"code"};
constexpr std::string_view domain = "DecryptionError";

foundation::Error failure(std::int64_t code, std::string_view what) {
    return foundation::Error(std::string(domain), code, what);
}

struct KeyBytes {
    foundation::Data key;
    foundation::Data iv;
};

// Lengths are checked after decoding: 64 hex characters give the 32 key bytes, 32 give the 16 IV
// bytes. Both failures use code 1 and differ only in text.
foundation::Expected<KeyBytes> keyBytes(const TokenCipherKey& configured) {
    auto key = hexDecode(configured.keyHex);
    auto iv = hexDecode(configured.ivHex);
    if (!key || key->size() != crypto::AesGcm::keySize) return foundation::fail(failure(1, "bad token key"));
    if (!iv || iv->size() != 16) return foundation::fail(failure(1, "bad token IV"));
    return KeyBytes{std::move(*key), std::move(*iv)};
}

bool isUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        // The lead byte sets how many continuation bytes must follow. A stray continuation byte
        // such as 0x80, or 0xC0 and 0xC1, matches no range and fails.
        if (c < 0x80) extra = 0;
        else if (c >= 0xC2 && c <= 0xDF) extra = 1;
        else if (c >= 0xE0 && c <= 0xEF) extra = 2;
        else if (c >= 0xF0 && c <= 0xF4) extra = 3;
        else return false;
        // Keeps the loop below inside the text: a lone 0xE2 in a one-byte text gives 0 + 2 >= 1
        // and is refused.
        if (i + extra >= text.size() && extra > 0) return false;
        for (std::size_t k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += extra + 1;
    }
    return true;
}

}  // namespace

// A missing "code" is no error here; it surfaces in decrypt as failure 2.
AuthToken AuthToken::decode(const nlohmann::json& json) {
    decoding::object(json, "AuthToken");
    return AuthToken{decoding::optional<std::string>(json, "code")};
}

std::span<const std::string_view> AuthToken::jsonKeys() { return tokenKeys; }

foundation::Expected<AuthObject> AuthToken::decrypt(const TokenCipherKey& configured) const {
    if (!code || code->empty()) return foundation::fail(failure(2, "no code"));
    auto bytes = keyBytes(configured);
    if (!bytes) return foundation::fail(bytes.error());
    auto combined = crypto::base64Decode(*code);
    if (!combined) return foundation::fail(failure(3, "code is not base64"));
    // The tag is verified as part of opening, so altered data or a wrong key ends here with code 4
    // and never reaches the parser.
    auto plain = crypto::AesGcm::open(bytes->key, bytes->iv, *combined);
    if (!plain) return foundation::fail(failure(4, "code failed authentication"));
    const std::string text(plain->begin(), plain->end());
    if (!isUtf8(text)) return foundation::fail(failure(5, "code is not UTF-8"));
    try {
        return AuthObject::decode(decoding::parse(text));
    } catch (const DecodingError& error) {
        // Converts the decoder's exception into a returned error, so callers handle malformed JSON
        // like the other failures.
        return foundation::fail(error.error());
    }
}

foundation::Expected<std::string> AuthToken::encrypt(const AuthObject& object, const TokenCipherKey& configured) {
    auto bytes = keyBytes(configured);
    if (!bytes) return foundation::fail(bytes.error());
    const auto plain = object.encode().dump();
    auto sealed = crypto::AesGcm::seal(bytes->key, bytes->iv,
                                       std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()));
    if (!sealed) return foundation::fail(sealed.error());
    return crypto::base64Encode(*sealed);
}

}  // namespace korvex
