/*
 * Decides which feedback question to ask and whether it is due, and records what an answer means
 * for later prompts. A stored flag picks the question, and a pair of connection ids tells whether
 * the current connection was already answered. Answering copies the ongoing id over the last
 * answered one; a thumbs up also sends its event, settles the desired-outcome flag and may name a
 * follow-up, in that order. Event properties are built in layers, with the stored connection
 * values first and the event's own on top.
 */
#include "DashboardFeedbackModel.h"

#include <cstdio>
#include <ctime>

#include "FeedbackContainerModel.h"
#include "foundation/PersonalizeServerModel.h"

namespace korvex {

// Works on whole days from midnight to midnight and drops the remainder: a day 13 days back gives
// 13 / 7 = 1 week, whatever the hour is now.
std::int64_t weeksBetween(std::chrono::year_month_day day, std::chrono::local_seconds now) {
    using namespace std::chrono;
    const auto nowDay = floor<days>(now);
    const auto target = local_days(day);
    std::int64_t span = (nowDay - target).count();
    // For a day 7 days ahead the span is -7. At exactly midnight that is 7 full days, so 1 week;
    // at ten in the morning only 6 full days remain, so 0.
    if (span < 0) {
        // Counting forward from now, the target's midnight is reached only at a whole day.
        span = -span - (now > nowDay ? 1 : 0);
    }
    return span / 7;
}

std::string_view rawValue(FeedbackRating rating) { return rating == FeedbackRating::good ? "good" : "bad"; }

DashboardFeedbackModel::DashboardFeedbackModel(std::shared_ptr<Kelvo> kelvo, AppPreferences appPreference,
                                               PreservedPreferences preservedPreference, EventTracker eventTracker,
                                               User user)
    : kelvo_(std::move(kelvo)),
      appPreference_(std::move(appPreference)),
      preservedPreference_(std::move(preservedPreference)),
      eventTracker_(std::move(eventTracker)),
      user_(std::move(user)) {}

DashboardFeedbackModel DashboardFeedbackModel::makeDefault() {
    return {Kelvo::makeDefault(), AppPreferences::makeStandard(), PreservedPreferences::makeStandard(),
            EventTracker::makeDefault(), User::makeStandard()};
}

namespace {
EventProperties connectedBase(const foundation::Dictionary& connected) {
    EventProperties properties;
    for (const auto& [key, value] : connected) properties.insert_or_assign(key, std::any(value));
    return properties;
}
}  // namespace

EventProperties DashboardFeedbackModel::promptShownProperties(const foundation::Dictionary& connected,
                                                              ConnectionModel::Feedback::FeedbackType type) {
    auto properties = connectedBase(connected);
    // These overwrite stored properties of the same name, so they must come after the base; a
    // plain insert would keep the stored value.
    properties.insert_or_assign("type", std::string(ConnectionModel::rawValue(type)));
    properties.insert_or_assign("prompt-type", std::string("in-session"));
    return properties;
}

EventProperties DashboardFeedbackModel::sessionRatingProperties(const foundation::Dictionary& connected,
                                                                const Kelvo::ConnectionInfo& info,
                                                                FeedbackRating rating,
                                                                ConnectionModel::Feedback::FeedbackType type) {
    // Starting from the prompt's properties gives the rating event the same "type" and
    // "prompt-type" as the event for showing it.
    auto properties = promptShownProperties(connected, type);
    properties.insert_or_assign("server_ip", info.connectedIp.value_or(""));
    properties.insert_or_assign("server_dns", info.connectionDns.value_or(""));
    properties.insert_or_assign("selected_protocol_name", info.selectedProtocol);
    properties.insert_or_assign("dialed_protocol_name", info.dialedProtocol.value_or(""));
    properties.insert_or_assign("rating", std::string(rawValue(rating)));
    return properties;
}

void DashboardFeedbackModel::trackPromptShown(ConnectionModel::Feedback::FeedbackType type) const {
    // With no stored properties the event still goes out, carrying just its own two keys.
    eventTracker_.track(AnalyticsEvent::ViewSessionPrompt,
                        promptShownProperties(appPreference_.mixpanelConnectedProperties().value_or(
                                                  foundation::Dictionary{}),
                                              type));
}

void DashboardFeedbackModel::trackSessionRating(FeedbackRating rating,
                                                ConnectionModel::Feedback::FeedbackType type) const {
    const auto info = kelvo_ ? kelvo_->connectionInfo() : Kelvo::ConnectionInfo{};
    eventTracker_.track(AnalyticsEvent::RateSession,
                        sessionRatingProperties(
                            appPreference_.mixpanelConnectedProperties().value_or(foundation::Dictionary{}), info,
                            rating, type));
}

ConnectionModel::Feedback DashboardFeedbackModel::feedback() const {
    using Type = ConnectionModel::Feedback::FeedbackType;
    // The desired-outcome question is asked until its flag is set; after that the rating question
    // takes over.
    return {preservedPreference_.desiredOutcomeAchieved() ? Type::Rating : Type::DO};
}

bool DashboardFeedbackModel::shouldShowFeedback() const {
    return FeedbackContainerModel::isFeedbackDue(appPreference_.lastFeedbackConnectionId(),
                                                 appPreference_.onGoingConnectionId());
}

std::optional<std::chrono::year_month_day> DashboardFeedbackModel::signUpDate() const {
    auto text = user_.signUpDate();
    // The shape is checked first because sscanf alone would also take shorter forms such as
    // "2024-1-5".
    if (!text || text->size() != 10 || (*text)[4] != '-' || (*text)[7] != '-') return std::nullopt;
    int y = 0;
    unsigned m = 0, d = 0;
    char tail = 0;
    // The fourth conversion catches leftovers: "2024-01-5x" passes the shape check, but yields
    // four values instead of three and is refused.
    if (std::sscanf(text->c_str(), "%4d-%2u-%2u%c", &y, &m, &d, &tail) != 3) return std::nullopt;
    std::chrono::year_month_day day{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
    // Refuses dates that parse but do not exist, such as 2023-02-30.
    if (!day.ok()) return std::nullopt;
    return day;
}

void DashboardFeedbackModel::storeAnsweredConnection() {
    // Takes the id that is ongoing at the moment of this call.
    appPreference_.setLastFeedbackConnectionId(appPreference_.onGoingConnectionId());
}

FeedbackFollowUp DashboardFeedbackModel::recordPositiveFeedback() {
    // Read once, up front: setting the flag below changes what feedback() returns.
    const auto type = feedback().type;
    // Sent before the question is settled, so it names the question answered.
    trackSessionRating(FeedbackRating::good, type);
    storeAnsweredConnection();
    if (type == ConnectionModel::Feedback::FeedbackType::DO) preservedPreference_.setDesiredOutcomeAchieved(true);

    auto day = signUpDate();
    // The answer is already stored by now, so a missing or malformed date costs nothing but the
    // follow-up.
    if (!day) return FeedbackFollowUp::none;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // The local calendar fields are put together again as a zoneless local time, to match the
    // sign-up day. The year in std::tm counts from 1900 and the month from 0, hence the
    // corrections.
    localtime_r(&now, &local);
    const auto localNow = std::chrono::local_days(std::chrono::year_month_day{
                              std::chrono::year(local.tm_year + 1900), std::chrono::month(unsigned(local.tm_mon + 1)),
                              std::chrono::day(unsigned(local.tm_mday))}) +
                          std::chrono::hours(local.tm_hour) + std::chrono::minutes(local.tm_min) +
                          std::chrono::seconds(local.tm_sec);
    // After 34 days the result is 34 / 7 = 4 and nothing follows; from day 35 it is 5 and the
    // follow-ups open up.
    if (weeksBetween(*day, localNow) < 5) return FeedbackFollowUp::none;
    // The store rating goes first, and the referral gets its turn once that flag is set. Neither
    // flag is changed here.
    if (!preservedPreference_.ratedOnStore()) return FeedbackFollowUp::rateOnStore;
    if (!preservedPreference_.referredAFriend()) return FeedbackFollowUp::referAFriend;
    return FeedbackFollowUp::none;
}

void DashboardFeedbackModel::recordServerFeedback(bool liked) {
    auto last = appPreference_.lastConnection();
    // A missing connection and a missing identifier both end as an empty string, and the feedback
    // is recorded either way.
    const std::string identifier = last && last->nasIdentifier ? *last->nasIdentifier : std::string();
    PersonalizeServerModel{preservedPreference_, appPreference_}.recordLastServerFeedback(identifier, liked);
}

void DashboardFeedbackModel::ratingSheetClosed() { storeAnsweredConnection(); }

}  // namespace korvex
