#pragma once

// The reasons the connection rating sheet offers, read from "DislikeReasons.json":
// a copy in the app's data folder, made from the app's resource and remade
// when the resource changes or the copy no longer decodes.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvex::DislikeReasoner {

struct Reason {
    enum class Action { Default, SwitchServer, ShowAppErrors, SwitchWireGuard, Skip, LiveChat, SubscriptionStatus };

    std::string title;
    std::string subtitle;
    std::string placeholder;
    std::string slug;
    bool isReasonRequired = false;
    Action action = Action::Default;

    friend bool operator==(const Reason&, const Reason&) = default;
};

std::string_view rawValue(Reason::Action action);
// Unknown texts read as Default.
Reason::Action actionFromRawValue(std::string_view raw);

inline constexpr std::string_view FileName = "DislikeReasons.json";
// Beside the copy: the SHA-256 (hex) of the resource the copy was made from.
inline constexpr std::string_view HashFileName = "DislikeReasons.json.sha256";

// A JSON array of reasons; one bad element fails the whole list.
std::optional<std::vector<Reason>> decodeReasons(std::span<const std::uint8_t> bytes);

// The reasons from the copy in the app's data folder; absent on any failure.
std::optional<std::vector<Reason>> loadReasons();

}  // namespace korvex::DislikeReasoner
