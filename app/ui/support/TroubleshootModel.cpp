/*
 * Asks the backend whether the stored VPN credential still works and reports what the
 * troubleshooting page found and what the user chose. checkCredentials reduces a login reply to
 * one of four statuses and passes it to the caller's completion. The two public track methods turn
 * an enum into its event text and share one private method, which adds the failed attempt's
 * properties.
 */
#include "support/TroubleshootModel.h"

#include "api/LoginModel.h"
#include "api/Networking.h"

namespace korvex {

// These strings are sent as event values, so changing one changes the recorded data. The outcome
// switchTo is sent as "switch", a C++ keyword that could not be the enumerator's name.
std::string_view text(TroubleshootOutcome outcome) {
    switch (outcome) {
        case TroubleshootOutcome::expired: return "expired";
        case TroubleshootOutcome::disabled: return "disabled";
        case TroubleshootOutcome::invalid: return "invalid";
        case TroubleshootOutcome::switchTo: return "switch";
    }
    return "";
}

std::string_view text(TroubleshootSolution solution) {
    switch (solution) {
        case TroubleshootSolution::switchLocation: return "switch location";
        case TroubleshootSolution::switchProtocol: return "switch protocol";
        case TroubleshootSolution::logout: return "logout";
        case TroubleshootSolution::renew: return "renew";
        case TroubleshootSolution::contactLivechat: return "contact livechat";
        case TroubleshootSolution::contactSupport: return "contact support";
        case TroubleshootSolution::cancel: return "cancel";
    }
    return "";
}

TroubleshootModel::TroubleshootModel()
    : kelvo(Kelvo::makeDefault()),
      appPreference(AppPreferences::makeStandard()),
      preservedPreference(PreservedPreferences::makeStandard()),
      eventTracker(EventTracker::makeDefault()),
      networkingManager(Networking::sharedPointer()),
      user(User::makeStandard()) {}

void TroubleshootModel::checkCredentials(std::function<void(UserStatus)> completion) {
    const auto username = user.vpnUsername().value_or("");
    const auto password = user.vpnPassword().value_or("");
    // Without a stored credential there is nothing to check: the backend could only refuse it.
    if (username.empty() || password.empty() || !networkingManager) {
        if (completion) completion(UserStatus::Invalid);
        return;
    }
    networkingManager->post<LoginModel::LoginAPIResponseModel>(
        Endpoint::Login, nlohmann::json{{"username", username}, {"password", password}}, std::nullopt,
        [completion = std::move(completion)](foundation::Expected<LoginModel::LoginAPIResponseModel> reply) {
            if (!completion) return;
            if (!reply) {
                const auto& error = reply.error();
                // Both the domain and the code must match before the credential counts as refused.
                // Code 1002 from ApiErrorDomain gives Invalid; the same code from another domain
                // gives Valid, so a failed request alone does not blame the account.
                const bool refused = error.domain == ApiErrorDomain && (error.code == 1002 || error.code == 1003);
                completion(refused ? UserStatus::Invalid : UserStatus::Valid);
                return;
            }
            // This must come before front(), which is undefined on an empty list. Just the first
            // entry decides the status.
            if (reply->usernames.empty()) return completion(UserStatus::Invalid);
            // The status is read as it stands; an expired account is not a changed password.
            switch (reply->usernames.front().status) {
                case User::Status::Disabled: return completion(UserStatus::Disabled);
                case User::Status::Expired: return completion(UserStatus::Expired);
                case User::Status::Active: return completion(UserStatus::Valid);
                default: return completion(UserStatus::Invalid);
            }
        });
}

void TroubleshootModel::track(AnalyticsEvent event, const char* key, std::string_view value) const {
    EventProperties properties;
    for (const auto& [name, entry] : utcProperties.value_or(foundation::Dictionary{})) properties.emplace(name, entry);
    // The event's own key is written last and replaces an equal key from the attempt's properties.
    // With emplace here, an attempt that already had "result" would hide the new outcome.
    properties.insert_or_assign(key, std::string(value));
    eventTracker.track(event, std::move(properties));
}

void TroubleshootModel::trackComplete(TroubleshootOutcome outcome) const {
    track(AnalyticsEvent::CompleteTroubleshoot, "result", text(outcome));
}

void TroubleshootModel::trackSolution(TroubleshootSolution solution) const {
    track(AnalyticsEvent::ClickCtaTroubleshoot, "solution", text(solution));
}

}  // namespace korvex
