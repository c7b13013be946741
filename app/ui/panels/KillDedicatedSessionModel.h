#pragma once

#include "api/NetworkingProtocol.h"
#include "foundation/EventTracker.h"
#include "foundation/User.h"

#include <array>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvex {

// Asks the backend to end the account's dedicated-IP session on one server.
class KillDedicatedSessionModel final {
public:
    // Any object is a success; no key is read.
    struct KillDedicatedSessionResponseModel {
        std::int64_t emptyBody = 1;
        static KillDedicatedSessionResponseModel decode(const nlohmann::json& json);
        static std::span<const std::string_view> jsonKeys();
    };
    using Completion = std::function<void(std::optional<foundation::Error> error, bool isError)>;
    using TrackerFactory = std::function<EventTracker()>;

    KillDedicatedSessionModel(User user, std::shared_ptr<NetworkingProtocol> networkingManager,
                              TrackerFactory makeTracker = &EventTracker::makeDefault);
    static KillDedicatedSessionModel makeDefault();

    // The completion runs on the main queue.
    void killSession(const std::string& serverIp, Completion completion) const;

    void trackPopupViewed() const;
    void trackKillProceed() const;
    void trackSessionKilled() const;
    void trackKillFailed(const foundation::Error& error) const;

private:
    User user_;
    std::shared_ptr<NetworkingProtocol> networkingManager_;
    TrackerFactory makeTracker_;
};

}  // namespace korvex
