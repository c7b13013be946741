#pragma once

// The engine's hooks for a scrambled profile: the profile is checked and
// rewritten before openvpn reads it, and the relay runs while openvpn does.

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

#include "foundation/Error.h"

namespace korvex {

struct ScrambleEngineHooks {
    std::function<foundation::Expected<std::string>(const std::string& profile)> transformProfile;
    std::function<foundation::Expected<void>()> startRelay;
    std::function<void()> stopRelay;
};

// engineUser: the identity openvpn runs as under a root tunnel program, its tunnel's own;
// the relay admits it and root alone.
ScrambleEngineHooks makeScrambleEngineHooks(std::optional<uid_t> engineUser);

}  // namespace korvex
