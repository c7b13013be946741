#pragma once

#include "foundation/Error.h"

#include <filesystem>
#include <string>

namespace korvex::launcher {

// The launcher's own Info.plist: who it is, which app it starts and how that app names itself.
struct LauncherInfo {
    std::string bundleIdentifier;
    std::string applicationBundleIdentifier;
    std::string applicationName;

    // <data dir>/KorvexVPNLauncher, beside the app's own resources.
    static std::filesystem::path defaultDirectory();
    // Every key is required text; the app's name must be a plain file name, since it is
    // joined to the launcher's own folder.
    static foundation::Expected<LauncherInfo> load(const std::filesystem::path& directory);
};

}  // namespace korvex::launcher
