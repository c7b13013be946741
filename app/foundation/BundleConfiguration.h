#pragma once

// The app's build configuration: the custom keys of the main bundle's
// Info.plist, looked up afresh on every call. A required key that is missing
// or of another type is an error naming the key; only the release code falls
// back, to "PRODUCTION".

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "foundation/Error.h"

namespace korvex {

class BundleConfiguration final {
public:
    static constexpr std::string_view errorDomain = "KorvexVPNConfiguration";
    static constexpr std::int64_t missingKeyError = 1;

    static foundation::Expected<std::string> infoString(std::string_view key);

    static foundation::Expected<std::string> firebaseAppName();
    static foundation::Expected<std::string> shortVersion();
    // "3.4.1 (27)"
    static foundation::Expected<std::string> versionWithBuild();
    static std::string releaseCode();
    static foundation::Expected<std::int64_t> dataStoreVersion();
    static foundation::Expected<std::string> applicationBundleIdentifier();
    static foundation::Expected<std::string> launcherBundleIdentifier();
    static foundation::Expected<std::string> packetTunnelIdentifier();
    static foundation::Expected<std::string> wireguardPacketTunnelIdentifier();
    static foundation::Expected<std::string> packetTunnelGroup();

    // The user's data folder ($XDG_DATA_HOME, else ~/.local/share, this
    // platform's Application Support) with the application bundle identifier
    // appended. Not created here.
    static foundation::Expected<std::filesystem::path> applicationSupportDirectory();
};

}  // namespace korvex
