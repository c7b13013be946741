/*
 * Each constant holds its own identifier as text, giving posting and observing code one spelling
 * to share. NotificationCenter::post is given a std::string elsewhere in the engine, so convert
 * the view when posting.
 */
#pragma once

#include <string_view>

namespace korvex {

// The engine's notification names.
struct KelvoNotificationName {
    static constexpr std::string_view KelvoVPNConnectionRequestedNotification = "KelvoVPNConnectionRequestedNotification";
    static constexpr std::string_view KelvoVPNStateNotification = "KelvoVPNStateNotification";
    static constexpr std::string_view KelvoSDKInitialized = "KelvoSDKInitialized";
    static constexpr std::string_view KelvoManagerTransmittedPackets = "KelvoManagerTransmittedPackets";
    static constexpr std::string_view ExtensionStatusChanged = "ExtensionStatusChanged";
};

}  // namespace korvex
