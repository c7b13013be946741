#pragma once

// An analytics client for tests of the screens: it keeps every tracked event with its
// properties, in order, and sends nothing. Main thread only, as the screens track.

#include "foundation/EventTracking.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvex::test {

class RecordingTracking final : public EventTracking {
public:
    struct Tracked {
        std::string event;
        foundation::Dictionary properties;
    };

    void setUseIPAddressForGeoLocation(bool) override {}
    void timeEvent(std::string_view) override {}
    void track(std::string_view event, std::optional<foundation::Dictionary> properties, std::optional<bool>) override {
        tracked.push_back({std::string(event), properties.value_or(foundation::Dictionary{})});
    }
    void identify(std::string_view, bool, std::function<void()>) override {}
    void registerSuperProperties(const foundation::Dictionary&) override {}
    void clearSuperProperties() override {}
    void reset(std::function<void()>) override {}

    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& t : tracked) out.push_back(t.event);
        return out;
    }
    // A text property of the index-th event; empty when it has none.
    std::string text(std::size_t index, const std::string& key) const {
        const auto& properties = tracked.at(index).properties;
        const auto it = properties.find(key);
        const std::string* value = it == properties.end() ? nullptr : it->second.toText();
        return value ? *value : std::string();
    }

    std::vector<Tracked> tracked;
};

}  // namespace korvex::test
