#pragma once

// What the protocol notice sheet shows and does. The engine fills it in; the
// preferences screens present it.

#include <functional>
#include <optional>
#include <string>

namespace korvex {

struct ProtocolAlertConfig {
    std::optional<std::string> alertTitle;
    std::string alertMessage;
    std::string primaryButtonCTA;
    std::optional<std::string> secondaryButtonCTA;
    std::function<void()> primaryButtonAction;
    std::function<void()> secondaryButtonAction;
};

}  // namespace korvex
