#pragma once

// Where the helper finds its programs and keeps its rule file. The values are
// build settings; a relative program path means "beside the helper's own
// executable", so the build tree and an install both find the stand-ins.

#include <filesystem>
#include <string>

#include "foundation/Value.h"

namespace korvex {

struct HelperSettings {
    std::string label = "KorvexHelperTool";
    std::filesystem::path pfctl;
    std::filesystem::path grep;
    std::filesystem::path launchctl;
    std::filesystem::path ruleDirectory = "/etc/pf.anchors";
    std::filesystem::path launchDaemonsDirectory = "/Library/LaunchDaemons";

    static HelperSettings compiledIn();

    // "/etc/pf.anchors/com.iks.rules." + CFBundleIdentifier, or + "0" when
    // the key is missing or not text.
    std::filesystem::path ruleFilePath(const foundation::Dictionary& info) const;
    // Beside the rule file: the user whose kill switch it is, so the record
    // outlives the helper's idle exit.
    std::filesystem::path ownerFilePath(const foundation::Dictionary& info) const;
    std::filesystem::path launchDaemonPlistPath() const;
};

}  // namespace korvex
