/*
 * A plain value record with JSON hooks that nlohmann finds by argument-dependent lookup, so they
 * must stay in the struct's own namespace.
 */
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace korvex {

// One add-on of the account's profile.
struct ActiveAddon {
    std::string slug;
    std::string title;
    std::string expiry;
    std::string status;

    friend bool operator==(const ActiveAddon&, const ActiveAddon&) = default;
};

void to_json(nlohmann::ordered_json& j, const ActiveAddon& addon);
void from_json(const nlohmann::json& j, ActiveAddon& addon);

}  // namespace korvex
