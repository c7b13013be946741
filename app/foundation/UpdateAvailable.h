#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace korvex {

// The pending-update record; all three keys are required.
struct UpdateAvailable {
    std::string availableVersion;
    std::string forcedTillVersion;
    std::string releaseNoteURL;
    friend bool operator==(const UpdateAvailable&, const UpdateAvailable&) = default;
};

void to_json(nlohmann::ordered_json& j, const UpdateAvailable& value);
void from_json(const nlohmann::json& j, UpdateAvailable& value);

}  // namespace korvex
