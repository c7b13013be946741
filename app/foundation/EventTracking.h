#pragma once

// The app's interface over the analytics client. Every operation may be called
// from any thread.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/Value.h"

namespace korvex {

class EventTracking {
public:
    virtual ~EventTracking() = default;

    // The default for events that do not say otherwise.
    virtual void setUseIPAddressForGeoLocation(bool use) = 0;
    virtual void timeEvent(std::string_view event) = 0;
    // useIPAddressForGeoLocation travels with the event, so two threads
    // tracking at once cannot swap each other's choice.
    virtual void track(std::string_view event, std::optional<foundation::Dictionary> properties,
                       std::optional<bool> useIPAddressForGeoLocation = std::nullopt) = 0;
    virtual void identify(std::string_view distinctId, bool usePeople, std::function<void()> completion) = 0;
    virtual void registerSuperProperties(const foundation::Dictionary& properties) = 0;
    virtual void clearSuperProperties() = 0;
    virtual void reset(std::function<void()> completion) = 0;
};

}  // namespace korvex
