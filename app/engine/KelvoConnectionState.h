/*
 * Defines the connection states and their conversions from raw values and from SDK statuses, which
 * are numbered differently.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvex {

// caseName uses these values as array indexes, so they must run from 0 without gaps.
enum class KelvoConnectionState : std::int64_t {
    Connected = 0,
    Connecting = 1,
    Redialing = 2,
    Disconnected = 3,
    Disconnecting = 4,
    UnableToConnect = 5,
    UnableToBrowse = 6,
};

// Empty for anything outside 0 to 6.
std::optional<KelvoConnectionState> connectionStateFromRaw(std::int64_t raw);
// The SDK's status: 3 connected, 2 connecting, anything else disconnected.
KelvoConnectionState connectionStateFromSDKStatus(std::int64_t status);
std::string_view caseName(KelvoConnectionState state);

}  // namespace korvex
