#pragma once

// The web-session token set as the backend sends it, inside an encrypted
// token reply. Every field is optional.

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvex {

struct AuthObject {
    std::optional<std::string> accessToken;
    std::optional<std::string> refreshToken;
    std::optional<std::string> tokenType;
    std::optional<std::int64_t> accessTokenExpiry;
    std::optional<std::int64_t> refreshTokenExpiry;
    std::optional<std::string> customerId;

    static AuthObject decode(const nlohmann::json& json);
    static std::span<const std::string_view> jsonKeys();
    // Only the present fields.
    nlohmann::json encode() const;

    friend bool operator==(const AuthObject&, const AuthObject&) = default;
};

}  // namespace korvex
