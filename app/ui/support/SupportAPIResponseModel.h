#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvex {

// The ticket route's reply; every key may be missing.
struct SupportAPIResponseModel {
    std::optional<std::string> result;
    std::optional<std::int64_t> id;
    std::optional<std::string> tid;
    std::optional<std::string> c;

    static SupportAPIResponseModel decode(const nlohmann::json& json);
    static std::span<const std::string_view> jsonKeys();
};

}  // namespace korvex
