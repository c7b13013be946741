#include <gtest/gtest.h>

#include "launchctl/Launchctl.h"

namespace {

TEST(LaunchctlTest, UnloadStopsTheJobsSocketAndService) {
    struct Row {
        std::vector<std::string> arguments;
        int status;
        std::vector<std::string> systemctl;  // empty: not run
    };
    const Row rows[] = {
        {{"unload", "/Library/LaunchDaemons/KorvexHelperTool.plist"}, 5,
         {"stop", "--", "KorvexHelperTool.socket", "KorvexHelperTool.service"}},
        {{"unload", "/Library/LaunchDaemons/-x.plist"}, 1, {}},
        {{"unload", "/Library/LaunchDaemons/a b.plist"}, 1, {}},
        {{"unload", "/Library/LaunchDaemons/KorvexHelperTool"}, 1, {}},
        {{"load", "/Library/LaunchDaemons/KorvexHelperTool.plist"}, 64, {}},
        {{"unload"}, 64, {}},
    };
    for (const auto& row : rows) {
        std::vector<std::string> seen;
        launchd::Launchctl launchctl([&](const std::vector<std::string>& args) {
            seen = args;
            foundation::ProcessResult result;
            result.status = 5;
            return foundation::Expected<foundation::ProcessResult>(result);
        });
        EXPECT_EQ(launchctl.run(row.arguments), row.status);
        EXPECT_EQ(seen, row.systemctl);
    }
}

}  // namespace
