/*
 * Declares the model behind the referral page: one asynchronous request whose outcome is either a
 * link or an error, plus the tracking calls that go with it.
 */
#pragma once

// The referral link: fetched from the backend, kept per VPN user, and the page's events.

#include "api/NetworkingProtocol.h"
#include "engine/Kelvo.h"
#include "foundation/EventTracker.h"
#include "foundation/PreservedPreferences.h"
#include "foundation/User.h"

#include <array>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace korvex {

// Create it with std::make_shared or hand it to a shared_ptr before fetching, since
// fetchReferralLink calls shared_from_this.
class ReferAFriendModel final : public std::enable_shared_from_this<ReferAFriendModel> {
public:
    // The reply's shape: one string, read from the same key that jsonKeys lists.
    struct ReferAFriendResponseModel {
        std::string url;
        static ReferAFriendResponseModel decode(const nlohmann::json& json);
        static std::span<const std::string_view> jsonKeys();
    };
    using ReferralResult = foundation::Expected<std::string>;

    ReferAFriendModel(std::shared_ptr<NetworkingProtocol> networkingManager, User user,
                      EventTracker eventTracker, PreservedPreferences preservedPreferences,
                      std::shared_ptr<Kelvo> kelvo);

    // The outcome comes through completion, not as a return value; the model stays alive while the
    // request holds its callback.
    void fetchReferralLink(std::function<void(ReferralResult)> completion);
    void handleReferralResponse(foundation::Expected<ReferAFriendResponseModel> result,
                                const std::function<void(ReferralResult)>& completion);
    void trackShareClicked() const;
    void trackReferralFailure(const foundation::Error& error) const;

    User user;
    std::shared_ptr<NetworkingProtocol> networkingManager;
    EventTracker eventTracker;
    int invitesAvailable = -1;
    PreservedPreferences preservedPreferences;
    std::shared_ptr<Kelvo> kelvo;
};

}  // namespace korvex
