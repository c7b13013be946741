/*
 * Fills in the program paths and derives the file paths from the settings and the bundle
 * identifier.
 */
#include "HelperSettings.h"

#include <system_error>

namespace korvex {

namespace {

// With the helper at /opt/k/helper, "pfctl" becomes /opt/k/pfctl. If the link cannot be read, the
// relative path is returned unchanged.
std::filesystem::path besideExecutable(const std::filesystem::path& program) {
    if (program.is_absolute()) return program;
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? program : self.parent_path() / program;
}

}  // namespace

HelperSettings HelperSettings::compiledIn() {
    HelperSettings settings;
    settings.pfctl = besideExecutable(KORVEX_HELPER_PFCTL);
    settings.grep = besideExecutable(KORVEX_HELPER_GREP);
    settings.launchctl = besideExecutable(KORVEX_HELPER_LAUNCHCTL);
    settings.ruleDirectory = KORVEX_HELPER_RULE_DIRECTORY;
    return settings;
}

std::filesystem::path HelperSettings::ruleFilePath(const foundation::Dictionary& info) const {
    std::string identifier = "0";
    if (auto it = info.find("CFBundleIdentifier"); it != info.end() && it->second.toText())
        identifier = *it->second.toText();
    return ruleDirectory / ("com.iks.rules." + identifier);
}

std::filesystem::path HelperSettings::ownerFilePath(const foundation::Dictionary& info) const {
    auto path = ruleFilePath(info);
    // Appended to the whole name: com.iks.rules.0 becomes com.iks.rules.0.owner. Replacing the
    // extension instead would drop the identifier's last part.
    return path.replace_filename(path.filename().string() + ".owner");
}

std::filesystem::path HelperSettings::launchDaemonPlistPath() const {
    return launchDaemonsDirectory / (label + ".plist");
}

}  // namespace korvex
