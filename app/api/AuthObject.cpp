/*
 * Converts the token set between its JSON form and AuthObject. AuthToken uses both directions:
 * decode on decrypted text, encode before sealing. The same key names appear in the key list,
 * decode and encode, and must change together.
 */
#include "api/AuthObject.h"

#include "api/ReplyDecoding.h"

namespace korvex {

namespace {
constexpr std::array<std::string_view, 6> authKeys{"oem-at", "oem-rt", "oem-type", "oem-ate", "oem-rte", "customer_id"};
}

AuthObject AuthObject::decode(const nlohmann::json& json) {
    // Rejects JSON that is not an object before any field is looked up; AuthToken::decrypt catches
    // the DecodingError.
    decoding::object(json, "AuthObject");
    AuthObject object;
    object.accessToken = decoding::optional<std::string>(json, "oem-at");
    object.refreshToken = decoding::optional<std::string>(json, "oem-rt");
    object.tokenType = decoding::optional<std::string>(json, "oem-type");
    object.accessTokenExpiry = decoding::optional<std::int64_t>(json, "oem-ate");
    object.refreshTokenExpiry = decoding::optional<std::int64_t>(json, "oem-rte");
    object.customerId = decoding::optional<std::string>(json, "customer_id");
    return object;
}

std::span<const std::string_view> AuthObject::jsonKeys() { return authKeys; }

nlohmann::json AuthObject::encode() const {
    // Starts as an explicit object so that a set without fields dumps as {}; a default json value
    // would dump as null.
    auto json = nlohmann::json::object();
    if (accessToken) json["oem-at"] = *accessToken;
    if (refreshToken) json["oem-rt"] = *refreshToken;
    if (tokenType) json["oem-type"] = *tokenType;
    if (accessTokenExpiry) json["oem-ate"] = *accessTokenExpiry;
    if (refreshTokenExpiry) json["oem-rte"] = *refreshTokenExpiry;
    if (customerId) json["customer_id"] = *customerId;
    return json;
}

}  // namespace korvex
