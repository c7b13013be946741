#pragma once

// The hooks the tunnel program gives its engine: where the scramble relay
// transforms the profile and runs beside openvpn. None are set without it.

#include "OpenVPNProcessEngine.h"

namespace korvex {

EngineHooks makeEngineHooks();

}  // namespace korvex
