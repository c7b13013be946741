#pragma once

// The engine's hooks for a scrambled profile: the profile is checked and
// rewritten before openvpn reads it, and the relay runs while openvpn does.

#include <functional>
#include <string>

#include "foundation/Error.h"

namespace korvex {

struct ScrambleEngineHooks {
    std::function<foundation::Expected<std::string>(const std::string& profile)> transformProfile;
    std::function<foundation::Expected<void>()> startRelay;
    std::function<void()> stopRelay;
};

ScrambleEngineHooks makeScrambleEngineHooks();

}  // namespace korvex
