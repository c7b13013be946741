/*
 * Converts raw numbers and SDK statuses to connection states, and states to names. The two scales
 * differ: 3 is Disconnected as a raw value but Connected as an SDK status.
 */
#include "engine/KelvoConnectionState.h"

#include <array>

namespace korvex {

std::optional<KelvoConnectionState> connectionStateFromRaw(std::int64_t raw) {
    if (raw < 0 || raw > 6) return std::nullopt;
    return static_cast<KelvoConnectionState>(raw);
}

KelvoConnectionState connectionStateFromSDKStatus(std::int64_t status) {
    if (status == 3) return KelvoConnectionState::Connected;
    if (status == 2) return KelvoConnectionState::Connecting;
    return KelvoConnectionState::Disconnected;
}

std::string_view caseName(KelvoConnectionState state) {
    // Indexed by the enumerator's value, so the order must match the enum.
    static constexpr std::array<std::string_view, 7> names{
        "Connected", "Connecting", "Redialing", "Disconnected", "Disconnecting", "UnableToConnect", "UnableToBrowse"};
    return names[static_cast<std::size_t>(state)];
}

}  // namespace korvex
