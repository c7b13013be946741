/*
 * Declares the data centre record and its JSON conversions; writing takes an ordered_json, which
 * keeps the keys in the order they are added.
 */
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace korvex {

// A location's data centre, for latency.
struct DataCenter {
    std::int64_t id = 0;
    std::int64_t latency = 0;
    std::optional<std::string> ip;
    std::optional<std::string> hostname;

    friend bool operator==(const DataCenter&, const DataCenter&) = default;
};

void to_json(nlohmann::ordered_json& j, const DataCenter& dc);
void from_json(const nlohmann::json& j, DataCenter& dc);

}  // namespace korvex
