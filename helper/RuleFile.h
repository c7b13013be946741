#pragma once

#include <filesystem>
#include <string_view>

#include "foundation/Error.h"

namespace korvex {

// The rule file, replaced whole in one step with mode 0644. Written by root,
// so owned by root.
struct RuleFile {
    static foundation::Expected<void> write(const std::filesystem::path& path, std::string_view rules);
};

}  // namespace korvex
