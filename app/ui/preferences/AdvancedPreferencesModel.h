#pragma once

#include "engine/Kelvo.h"
#include "foundation/AppPreferences.h"
#include "foundation/DispatchQueue.h"
#include "foundation/EventTracker.h"
#include "foundation/PreservedPreferences.h"

#include <memory>

namespace korvex {

// What the Advanced pane works on: the stores, the engine for the VPN status, analytics.
struct AdvancedPreferencesModel {
    AppPreferences appPreferences;
    PreservedPreferences preservedPreferences;
    std::shared_ptr<Kelvo> kelvo;
    EventTracker eventTracker;

    static AdvancedPreferencesModel makeDefault();
    // 2 connecting, 3 connected.
    std::int64_t vpnStatus() const;
    // Where the helper's installer runs: it waits for a password prompt, never on the main thread.
    static foundation::DispatchQueue& installQueue();
};

}  // namespace korvex
