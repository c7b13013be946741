/*
 * Reads single JSON fields with their kind checked first. Lookup and conversion are separate
 * steps: required and optional find the value, the typed readers check and convert it, and the
 * combined helpers chain the two. Failures leave through fail as exceptions, so callers need no
 * checks between fields.
 */
#pragma once

// Strict field readers for the records' JSON coding: a wrong JSON kind fails
// the record instead of being converted (nlohmann would turn true into 1).
// Failures are nlohmann::json exceptions, which the decoders catch.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace korvex::json {

[[noreturn]] inline void fail(std::string_view what) {
    throw nlohmann::json::type_error::create(302, std::string(what), nullptr);
}

// A null value counts as present here and is refused later by the typed reader. The reference
// points into j, so j must outlive it.
inline const nlohmann::json& required(const nlohmann::json& j, const char* key) {
    if (!j.is_object()) fail("record is not an object");
    auto it = j.find(key);
    if (it == j.end()) fail(std::string("missing key ") + key);
    return *it;
}

// An absent key and an explicit null both give nullptr; a j that is not an object still throws.
inline const nlohmann::json* optional(const nlohmann::json& j, const char* key) {
    if (!j.is_object()) fail("record is not an object");
    auto it = j.find(key);
    return it == j.end() || it->is_null() ? nullptr : &*it;
}

inline std::string text(const nlohmann::json& v, const char* key) {
    if (!v.is_string()) fail(std::string(key) + " is not a string");
    return v.get<std::string>();
}

// A number written as 1.0 is a float to the parser and fails here.
inline std::int64_t integer(const nlohmann::json& v, const char* key) {
    if (!v.is_number_integer()) fail(std::string(key) + " is not an integer");
    // Values above INT64_MAX are held as unsigned and would turn negative in the conversion:
    // 9223372036854775808 fails instead.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        fail(std::string(key) + " is out of range");
    return v.get<std::int64_t>();
}

// Integers are accepted too: 3 reads as 3.0.
inline double real(const nlohmann::json& v, const char* key) {
    if (!v.is_number()) fail(std::string(key) + " is not a number");
    return v.get<double>();
}

inline bool boolean(const nlohmann::json& v, const char* key) {
    if (!v.is_boolean()) fail(std::string(key) + " is not a boolean");
    return v.get<bool>();
}

inline std::string requiredText(const nlohmann::json& j, const char* key) { return text(required(j, key), key); }
inline std::int64_t requiredInteger(const nlohmann::json& j, const char* key) {
    return integer(required(j, key), key);
}
inline bool requiredBoolean(const nlohmann::json& j, const char* key) { return boolean(required(j, key), key); }

// Only absence or null gives none; a present value of the wrong kind still throws.
inline std::optional<std::string> optionalText(const nlohmann::json& j, const char* key) {
    auto* v = optional(j, key);
    return v ? std::optional(text(*v, key)) : std::nullopt;
}
inline std::optional<std::int64_t> optionalInteger(const nlohmann::json& j, const char* key) {
    auto* v = optional(j, key);
    return v ? std::optional(integer(*v, key)) : std::nullopt;
}
inline std::optional<bool> optionalBoolean(const nlohmann::json& j, const char* key) {
    auto* v = optional(j, key);
    return v ? std::optional(boolean(*v, key)) : std::nullopt;
}

}  // namespace korvex::json
