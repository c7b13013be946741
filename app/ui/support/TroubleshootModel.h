#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "api/NetworkingProtocol.h"
#include "engine/Kelvo.h"
#include "foundation/AppPreferences.h"
#include "foundation/EventTracker.h"
#include "foundation/PreservedPreferences.h"
#include "foundation/User.h"
#include "foundation/Value.h"

namespace korvex {

enum class TroubleshootOutcome { expired, disabled, invalid, switchTo };
enum class TroubleshootSolution { switchLocation, switchProtocol, logout, renew, contactLivechat, contactSupport, cancel };

std::string_view text(TroubleshootOutcome outcome);
std::string_view text(TroubleshootSolution solution);

// After a failed connection: checks the stored VPN credential with the backend, and
// sends the troubleshooting events with the failed attempt's properties.
class TroubleshootModel {
public:
    enum class UserStatus { Valid, Invalid, Expired, Disabled };

    TroubleshootModel();

    std::shared_ptr<Kelvo> kelvo;
    AppPreferences appPreference;
    PreservedPreferences preservedPreference;
    EventTracker eventTracker;
    std::shared_ptr<NetworkingProtocol> networkingManager;
    User user;
    std::optional<foundation::Dictionary> utcProperties;

    // The completion always receives a status, on the main queue.
    void checkCredentials(std::function<void(UserStatus)> completion);
    void trackComplete(TroubleshootOutcome outcome) const;
    void trackSolution(TroubleshootSolution solution) const;

private:
    void track(AnalyticsEvent event, const char* key, std::string_view value) const;
};

}  // namespace korvex
