/*
 * Reads typed settings from the main bundle's Info.plist and builds the path of the application's
 * data folder from one of them. The text getters share one lookup that turns a missing or non-text
 * value into an error. Nothing is cached between calls.
 */
#include "BundleConfiguration.h"

#include <cstdlib>

#include <pwd.h>
#include <unistd.h>

#include <fmt/format.h>

#include "foundation/Bundle.h"

namespace korvex {
namespace {

// Builds the error shared by the lookups; kind ends the sentence, as in: lacks "Data Store
// Version" as an integer.
foundation::Error missing(std::string_view key, std::string_view kind) {
    return foundation::Error(std::string(BundleConfiguration::errorDomain),
                             BundleConfiguration::missingKeyError,
                             fmt::format("The app's Info.plist lacks \"{}\" as {}.", key, kind));
}

}  // namespace

foundation::Expected<std::string> BundleConfiguration::infoString(std::string_view key) {
    if (const auto* value = foundation::Bundle::main().object(key))
        if (const auto* text = value->toText()) return *text;
    return foundation::fail(missing(key, "text"));
}

foundation::Expected<std::string> BundleConfiguration::firebaseAppName() {
    return infoString("Firebase App Name");
}

foundation::Expected<std::string> BundleConfiguration::shortVersion() {
    return infoString("CFBundleShortVersionString");
}

foundation::Expected<std::string> BundleConfiguration::versionWithBuild() {
    auto version = shortVersion();
    // The version is checked before the build, so when both keys are missing the error names
    // CFBundleShortVersionString.
    if (!version) return version;
    auto build = infoString("CFBundleVersion");
    if (!build) return build;
    return fmt::format("{} ({})", *version, *build);
}

std::string BundleConfiguration::releaseCode() {
    auto code = infoString("Release Code");
    // Text that is present but empty is returned as it stands; only a failed lookup gives the
    // fallback.
    return code ? *code : std::string("PRODUCTION");
}

foundation::Expected<std::int64_t> BundleConfiguration::dataStoreVersion() {
    constexpr std::string_view key = "Data Store Version";
    if (const auto* value = foundation::Bundle::main().object(key))
        if (auto number = value->toInteger()) return *number;
    return foundation::fail(missing(key, "an integer"));
}

foundation::Expected<std::string> BundleConfiguration::applicationBundleIdentifier() {
    return infoString("Application Bundle identifier");
}

foundation::Expected<std::string> BundleConfiguration::launcherBundleIdentifier() {
    return infoString("Launcher Bundle identifier");
}

foundation::Expected<std::string> BundleConfiguration::packetTunnelIdentifier() {
    return infoString("Packet Tunnel Identifier");
}

foundation::Expected<std::string> BundleConfiguration::wireguardPacketTunnelIdentifier() {
    return infoString("Wireguard Packet Tunnel Identifier");
}

foundation::Expected<std::string> BundleConfiguration::packetTunnelGroup() {
    return infoString("Packet Tunnel Group");
}

foundation::Expected<std::filesystem::path> BundleConfiguration::applicationSupportDirectory() {
    // Joining a path that starts with a slash would replace the base folder, and ".." would climb
    // out of it, so such identifiers are refused before any path is built.
    auto identifier = applicationBundleIdentifier();
    if (!identifier) return foundation::fail(identifier.error());
    // The identifier becomes a path component; it must stay one.
    if (identifier->empty() || *identifier == "." || *identifier == ".." ||
        identifier->find('/') != std::string::npos)
        return foundation::fail(missing("Application Bundle identifier", "a plain name"));
    std::filesystem::path base;
    // A relative or empty XDG_DATA_HOME is ignored, as the XDG base directory rules ask. With
    // "/data" and the identifier "org.sample" the result is "/data/org.sample".
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || *home != '/') {
            // When HOME is unset or not absolute, the account database supplies the folder; a user
            // without an entry there leaves home null, which ends in the error below.
            const passwd* entry = ::getpwuid(::getuid());
            home = entry ? entry->pw_dir : nullptr;
        }
        if (!home)
            return foundation::fail(foundation::Error(std::string(errorDomain), missingKeyError,
                                                      "No home folder to hold application data."));
        // The path copies the text, which matters because pw_dir points into storage that a later
        // getpwuid call may overwrite.
        base = std::filesystem::path(home) / ".local" / "share";
    }
    return base / *identifier;
}

}  // namespace korvex
