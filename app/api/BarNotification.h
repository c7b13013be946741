#pragma once

// The record behind the bar at the top of the main window: the object of
// "ShowNotification", as the sign-in flows post it and as the bar shows it.

#include <optional>
#include <string>
#include <string_view>

namespace korvex {

// The object of "ShowNotification" as the sign-in flows post it.
struct BarNotification {
    enum class Color { Red, Yellow, Green };
    static constexpr std::string_view ShowNotification = "ShowNotification";

    std::string id;
    std::string title;
    std::string message;
    std::optional<std::string> primaryButtonTitle;
    std::optional<std::string> secondaryButtonTitle;
    bool closeable = true;
    Color color = Color::Red;
    bool isFromExpire = false;
};

}  // namespace korvex
