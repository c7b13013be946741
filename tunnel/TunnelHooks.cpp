#include "TunnelHooks.h"

namespace korvex {

EngineHooks makeEngineHooks() { return {}; }

}  // namespace korvex
