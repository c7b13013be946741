#pragma once

// The reply of the code exchange and the body of a token refresh: "code" is
// the base64 of the AES-256-GCM-encrypted JSON of an AuthObject.

#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "api/AuthObject.h"
#include "foundation/Error.h"

namespace korvex {

// The token replies' key and IV, as configured: 64 and 32 hex characters.
struct TokenCipherKey {
    std::string keyHex;
    std::string ivHex;
};

struct AuthToken {
    std::optional<std::string> code;

    static AuthToken decode(const nlohmann::json& json);
    static std::span<const std::string_view> jsonKeys();

    // The one way a token reply is read: base64, AES-256-GCM with the tag at
    // the end, UTF-8 JSON of an AuthObject. Errors never carry the plaintext.
    foundation::Expected<AuthObject> decrypt(const TokenCipherKey& key) const;
    // The other side of decrypt, for the backend and tests.
    static foundation::Expected<std::string> encrypt(const AuthObject& object, const TokenCipherKey& key);
};

}  // namespace korvex
