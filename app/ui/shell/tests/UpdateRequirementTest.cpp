/*
 * Checks with two tables how version strings are ordered and what the available, forced and
 * installed versions decide together; neither needs a fixture or stored state.
 */
#include "shell/UpdateRequirement.h"

#include <gtest/gtest.h>

namespace korvex {
namespace {

TEST(UpdateRequirementTest, VersionsCompareByTheirNumbers) {
    struct Case {
        const char* lhs;
        const char* rhs;
        int order;
    };
    // Parts compare as numbers, so 1.10 is above 1.9 and 1.09 equals 1.9. An empty version sorts
    // below 1.0, and a part of thirty digits must still compare correctly.
    const Case cases[] = {
        {"1.10", "1.9", 1},  {"1.9", "1.10", -1}, {"2.0", "2.0", 0},     {"2.0.1", "2.0", 1},
        {"2.0", "2.0.1", -1}, {"1.09", "1.9", 0}, {"10.0", "9.99", 1},   {"", "1.0", -1},
        {"1.0", "", 1},       {"123456789012345678901234567890", "9", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.lhs) + " vs " + c.rhs);
        EXPECT_EQ(compareVersions(c.lhs, c.rhs), c.order);
    }
}

TEST(UpdateRequirementTest, TheAvailableAndForcedVersionsDecideAgainstTheInstalledOne) {
    struct Case {
        const char* available;
        const char* forcedTill;
        UpdateRequirement expected;
    };
    // The installed version is 1.9. An update is forced only if a newer version is available and
    // the forced one is at least 1.9: 2.0 with 1.8 is optional, 1.9 with 3.0 is up to date.
    const Case cases[] = {
        {"2.0", "1.8", UpdateRequirement::OptionalUpdate},
        {"2.0", "1.9", UpdateRequirement::ForcedUpdate},
        {"2.0", "2.5", UpdateRequirement::ForcedUpdate},
        {"1.9", "3.0", UpdateRequirement::UpToDate},
        {"1.8", "1.9", UpdateRequirement::UpToDate},
        {"1.10", "1.9", UpdateRequirement::ForcedUpdate},
        {"", "", UpdateRequirement::UpToDate},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.available) + " / " + c.forcedTill);
        EXPECT_EQ(updateRequirement(c.available, c.forcedTill, "1.9"), c.expected);
    }
}

}  // namespace
}  // namespace korvex
