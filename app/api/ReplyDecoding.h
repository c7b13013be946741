#pragma once

// Field readers for reply types, with the platform decoder's rules: a missing
// key or a null for a required field is 4865, a value of the wrong kind 4864;
// an optional field reads absent and null as none.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "api/DecodingError.h"

namespace korvex::decoding {

inline const nlohmann::json& object(const nlohmann::json& value, std::string_view what) {
    if (!value.is_object()) throw DecodingError::typeMismatch(what, "a dictionary");
    return value;
}

template <class T>
T as(const nlohmann::json& value, std::string_view key) {
    if constexpr (std::is_same_v<T, std::string>) {
        if (!value.is_string()) throw DecodingError::typeMismatch(key, "a string");
        return value.get<std::string>();
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!value.is_boolean()) throw DecodingError::typeMismatch(key, "a bool");
        return value.get<bool>();
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        if (value.is_number_integer()) {
            if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
                throw DecodingError::typeMismatch(key, "an integer");
            return value.get<std::int64_t>();
        }
        if (value.is_number_float()) {
            const double d = value.get<double>();
            if (d == static_cast<double>(static_cast<std::int64_t>(d))) return static_cast<std::int64_t>(d);
        }
        throw DecodingError::typeMismatch(key, "an integer");
    } else if constexpr (std::is_same_v<T, double>) {
        if (!value.is_number()) throw DecodingError::typeMismatch(key, "a number");
        return value.get<double>();
    } else {
        return T::decode(value);
    }
}

template <class T>
T required(const nlohmann::json& owner, const char* key) {
    object(owner, key);
    auto it = owner.find(key);
    if (it == owner.end() || it->is_null()) throw DecodingError::keyNotFound(key);
    return as<T>(*it, key);
}

template <class T>
std::optional<T> optional(const nlohmann::json& owner, const char* key) {
    object(owner, key);
    auto it = owner.find(key);
    if (it == owner.end() || it->is_null()) return std::nullopt;
    return as<T>(*it, key);
}

// Parses the reply bytes; not JSON (an empty body included) is 4864.
nlohmann::json parse(std::string_view bytes);

}  // namespace korvex::decoding
