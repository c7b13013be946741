/*
 * Hands the rule text to the atomic writer and returns its result unchanged.
 */
#include "RuleFile.h"

#include "foundation/FileUtilities.h"

namespace korvex {

foundation::Expected<void> RuleFile::write(const std::filesystem::path& path, std::string_view rules) {
    return foundation::writeFileAtomically(path, rules, 0644);
}

}  // namespace korvex
