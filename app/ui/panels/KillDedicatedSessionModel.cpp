/*
 * Sends one request naming the account and a server address, and turns the typed reply into a
 * two-argument completion: no error and false, or the error and true. The user and the networking
 * object are held from construction, while a tracker is made afresh for each event. killSession
 * itself reports no analytics, so a caller wraps it with the viewed, proceed, killed and failed
 * calls.
 */
#include "panels/KillDedicatedSessionModel.h"

#include "api/Networking.h"
#include "api/ReplyDecoding.h"
#include "foundation/AnalyticsEvent.h"

namespace korvex {

KillDedicatedSessionModel::KillDedicatedSessionResponseModel
KillDedicatedSessionModel::KillDedicatedSessionResponseModel::decode(const nlohmann::json& json) {
    decoding::object(json, "KillDedicatedSessionResponseModel");
    // emptyBody keeps its default of 1 whatever the object holds.
    return {};
}

std::span<const std::string_view> KillDedicatedSessionModel::KillDedicatedSessionResponseModel::jsonKeys() {
    // Static storage keeps the returned span valid after the call; it would dangle over a local
    // array.
    static constexpr std::array<std::string_view, 1> keys{"emptyBody"};
    return keys;
}

KillDedicatedSessionModel::KillDedicatedSessionModel(User user, std::shared_ptr<NetworkingProtocol> networkingManager,
                                                     TrackerFactory makeTracker)
    : user_(std::move(user)), networkingManager_(std::move(networkingManager)), makeTracker_(std::move(makeTracker)) {}

KillDedicatedSessionModel KillDedicatedSessionModel::makeDefault() {
    return KillDedicatedSessionModel(User::makeStandard(), Networking::sharedPointer());
}

void KillDedicatedSessionModel::killSession(const std::string& serverIp, Completion completion) const {
    // A missing username or uuid goes out as an empty string, so the three keys are present in
    // each request.
    nlohmann::json parameters{{"username", user_.vpnUsername().value_or("")},
                              {"uuid", user_.uuid().value_or("")},
                              {"server_ip", serverIp}};
    // The callback captures the completion but not this, so it doesn't depend on the model still
    // existing when the reply comes.
    networkingManager_->post<KillDedicatedSessionResponseModel>(
        Endpoint::KillDedicatedSession, std::move(parameters), std::nullopt,
        [completion = std::move(completion)](foundation::Expected<KillDedicatedSessionResponseModel> result) {
            if (result)
                completion(std::nullopt, false);
            else
                completion(result.error(), true);
        });
}

void KillDedicatedSessionModel::trackPopupViewed() const {
    makeTracker_().track(AnalyticsEvent::ViewKillDedicatedipSessionPopup);
}

void KillDedicatedSessionModel::trackKillProceed() const {
    makeTracker_().track(AnalyticsEvent::ProceedKillDedicatedipSession);
}

void KillDedicatedSessionModel::trackSessionKilled() const {
    makeTracker_().track(AnalyticsEvent::DoneKillDedicatedipSession);
}

void KillDedicatedSessionModel::trackKillFailed(const foundation::Error& error) const {
    makeTracker_().track(AnalyticsEvent::FailKillDedicatedipSession,
                         EventProperties{{"reason", error.localizedDescription()}});
}

}  // namespace korvex
