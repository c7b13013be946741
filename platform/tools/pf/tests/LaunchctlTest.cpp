/*
 * Runs Launchctl on a table of argument lists and checks the exit status: 0 for unload with an
 * accepted plist path, 1 for unload with a refused one, 64 for load or a missing path.
 */
#include <gtest/gtest.h>

#include "launchctl/Launchctl.h"

namespace {

TEST(LaunchctlTest, UnloadAnswersForAJobsPropertyListOnly) {
    const std::pair<std::vector<std::string>, int> rows[] = {
        {{"unload", "/Library/LaunchDaemons/KorvexHelperTool.plist"}, 0},
        {{"unload", "/Library/LaunchDaemons/-x.plist"}, 1},
        {{"unload", "/Library/LaunchDaemons/a b.plist"}, 1},
        {{"unload", "/Library/LaunchDaemons/KorvexHelperTool"}, 1},
        {{"load", "/Library/LaunchDaemons/KorvexHelperTool.plist"}, 64},
        {{"unload"}, 64},
    };
    for (const auto& [arguments, status] : rows) EXPECT_EQ(launchd::Launchctl().run(arguments), status);
}

}  // namespace
