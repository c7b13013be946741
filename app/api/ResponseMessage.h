/*
 * Declares the code and text pair of a reply, read by a decoder that requires both.
 */
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

namespace korvex {

struct ResponseMessage {
    std::int64_t code = 0;
    std::string message;

    static ResponseMessage decode(const nlohmann::json& json);
    static std::span<const std::string_view> jsonKeys();
};

}  // namespace korvex
