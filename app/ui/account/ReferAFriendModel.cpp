/*
 * Requests the referral link, stores it in the preferences and hands it, or the error, to the
 * caller's completion. A failed request is also reported to the event tracker before the caller
 * hears of it. Share clicks are tracked separately and do not touch the network.
 */
#include "account/ReferAFriendModel.h"

#include "api/ReplyDecoding.h"

namespace korvex {

ReferAFriendModel::ReferAFriendResponseModel ReferAFriendModel::ReferAFriendResponseModel::decode(
    const nlohmann::json& json) {
    return {decoding::required<std::string>(json, "url")};
}

// The array is static, so the returned span stays valid after the call.
std::span<const std::string_view> ReferAFriendModel::ReferAFriendResponseModel::jsonKeys() {
    static constexpr std::array<std::string_view, 1> keys{"url"};
    return keys;
}

ReferAFriendModel::ReferAFriendModel(std::shared_ptr<NetworkingProtocol> networkingManager,
                                     User user, EventTracker eventTracker,
                                     PreservedPreferences preservedPreferences,
                                     std::shared_ptr<Kelvo> kelvo)
    : user(std::move(user)),
      networkingManager(std::move(networkingManager)),
      eventTracker(std::move(eventTracker)),
      preservedPreferences(std::move(preservedPreferences)),
      kelvo(std::move(kelvo)) {}

// The callback holds a shared pointer to the model, which keeps it alive until the reply is
// handled. shared_from_this throws if no shared_ptr owns the model.
void ReferAFriendModel::fetchReferralLink(std::function<void(ReferralResult)> completion) {
    networkingManager->get<ReferAFriendResponseModel>(
        Endpoint::ReferAFriend, std::nullopt, std::nullopt,
        [self = shared_from_this(), completion = std::move(completion)](auto result) {
            self->handleReferralResponse(std::move(result), completion);
        });
}

// Calls completion once on either path. A failure leaves the link stored earlier untouched.
void ReferAFriendModel::handleReferralResponse(
    foundation::Expected<ReferAFriendResponseModel> result,
    const std::function<void(ReferralResult)>& completion) {
    if (!result) {
        trackReferralFailure(result.error());
        return completion(foundation::fail(result.error()));
    }
    // Stored before completion runs, so a caller that reads the preferences there finds the new
    // link.
    preservedPreferences.setReferralLink(result->url);
    completion(result->url);
}

void ReferAFriendModel::trackShareClicked() const {
    eventTracker.track(AnalyticsEvent::ClickReferAFriend,
                       EventProperties{{"selected_interface_screen", std::string("Refer a friend")},
                                       {"selected_interface", std::string("Share button")},
                                       {"initiated_by", std::string("User")}});
}

void ReferAFriendModel::trackReferralFailure(const foundation::Error& error) const {
    eventTracker.track(AnalyticsEvent::FailReferAFriendInvite,
                       EventProperties{{"reason", error.localizedDescription()},
                                       {"code", std::int64_t{error.code}}});
}

}  // namespace korvex
