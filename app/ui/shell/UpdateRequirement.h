#pragma once

#include <string_view>

namespace korvex {

enum class UpdateRequirement { OptionalUpdate = 0, ForcedUpdate = 1, UpToDate = 2 };

// Digit runs compare as numbers, so 1.10 is newer than 1.9; no locale.
int compareVersions(std::string_view lhs, std::string_view rhs);

UpdateRequirement updateRequirement(std::string_view availableVersion, std::string_view forcedTillVersion,
                                    std::string_view installedVersion);
// Against the main bundle's short version.
UpdateRequirement updateRequirement(std::string_view availableVersion, std::string_view forcedTillVersion);

}  // namespace korvex
