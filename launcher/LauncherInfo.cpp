/*
 * Reads the launcher's Info.plist into a LauncherInfo, and turns an absent file, a key without
 * text or an unfit application name into an error. Loading stops at the first fault, so the caller
 * gets either all three fields filled or one message naming what was wrong.
 */
#include "LauncherInfo.h"

#include "foundation/Bundle.h"

#include <fmt/format.h>

namespace korvex::launcher {
namespace {

constexpr std::string_view errorDomain = "KorvexVPNLauncher";

foundation::Error infoError(std::string description) {
    return foundation::Error(std::string(errorDomain), 1, description);
}

foundation::Expected<std::string> requiredText(const foundation::Bundle& bundle, std::string_view key) {
    const foundation::Value* value = bundle.object(key);
    const std::string* text = value ? value->toText() : nullptr;
    if (!text || text->empty()) {
        return std::unexpected(infoError(fmt::format(
            "the Info key \"{}\" is missing or not text in {}", key,
            (bundle.resourceDirectory() / "Info.plist").string())));
    }
    return *text;
}

}  // namespace

std::filesystem::path LauncherInfo::defaultDirectory() {
    return foundation::Bundle::defaultDirectory() / "KorvexVPNLauncher";
}

foundation::Expected<LauncherInfo> LauncherInfo::load(const std::filesystem::path& directory) {
    std::error_code error;
    // The error_code overload gives false for a missing or unreachable path instead of throwing.
    if (!std::filesystem::is_regular_file(directory / "Info.plist", error)) {
        return std::unexpected(infoError(fmt::format("no Info.plist in {}", directory.string())));
    }
    const foundation::Bundle bundle(directory, std::vector<std::string>{});
    LauncherInfo info;
    // The keys are checked in this order, and the first bad one ends the load.
    for (auto [key, field] : {std::pair{"CFBundleIdentifier", &info.bundleIdentifier},
                              std::pair{"Application Bundle identifier", &info.applicationBundleIdentifier},
                              std::pair{"Application Name", &info.applicationName}}) {
        auto text = requiredText(bundle, key);
        if (!text) return std::unexpected(text.error());
        *field = std::move(*text);
    }
    // "KorvexVPN" passes, while "../../usr/bin/KorvexVPN" has a parent path and is refused. "."
    // and ".." have no parent path, so they need tests of their own.
    const std::filesystem::path name(info.applicationName);
    if (name.has_parent_path() || name == "." || name == "..") {
        return std::unexpected(infoError(fmt::format(
            "the Info key \"Application Name\" must be a file name, not \"{}\"", info.applicationName)));
    }
    return info;
}

}  // namespace korvex::launcher
