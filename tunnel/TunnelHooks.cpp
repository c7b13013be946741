/*
 * Builds the scramble hooks for the engine's user id and moves them into EngineHooks by position.
 */
#include "TunnelHooks.h"

#include "EnginePrivileges.h"
#include "ScrambleEngineHooks.h"

namespace korvex {

EngineHooks makeEngineHooks() {
    auto scramble = makeScrambleEngineHooks(engineUserId());
    return {std::move(scramble.transformProfile), std::move(scramble.startRelay), std::move(scramble.stopRelay)};
}

}  // namespace korvex
