#include "TunnelHooks.h"

#include "ScrambleEngineHooks.h"

namespace korvex {

EngineHooks makeEngineHooks() {
    auto scramble = makeScrambleEngineHooks();
    return {std::move(scramble.transformProfile), std::move(scramble.startRelay), std::move(scramble.stopRelay)};
}

}  // namespace korvex
