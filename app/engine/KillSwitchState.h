#pragma once

#include <string_view>

namespace korvex {

// Whether the kill switch the user turned on is in force for the connection.
// The engine posts "KillSwitchStateChanged" with the new value as object
// whenever it changes; a failure stays until a later load succeeds or the
// user ends the connection, and the setting stays as the user chose it.
enum class KillSwitchState {
    Unreported,        // nothing asked of the helper for this connection
    Loaded,
    HelperNotRunning,  // no helper answered
    NotLoaded,         // the helper answered and did not load the rules
};

inline constexpr std::string_view KillSwitchStateChanged = "KillSwitchStateChanged";

}  // namespace korvex
