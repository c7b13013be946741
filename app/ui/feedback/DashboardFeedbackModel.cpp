#include "DashboardFeedbackModel.h"

#include <cstdio>
#include <ctime>

#include "FeedbackContainerModel.h"
#include "foundation/PersonalizeServerModel.h"

namespace korvex {

std::string_view ConnectionModel::rawValue(Feedback::FeedbackType type) {
    return type == Feedback::FeedbackType::DO ? "DO" : "rating";
}

std::int64_t weeksBetween(std::chrono::year_month_day day, std::chrono::local_seconds now) {
    using namespace std::chrono;
    const auto nowDay = floor<days>(now);
    const auto target = local_days(day);
    std::int64_t span = (nowDay - target).count();
    if (span < 0) {
        // Counting forward from now, the target's midnight is reached only at a whole day.
        span = -span - (now > nowDay ? 1 : 0);
    }
    return span / 7;
}

DashboardFeedbackModel::DashboardFeedbackModel(AppPreferences appPreference, PreservedPreferences preservedPreference,
                                               User user)
    : appPreference_(std::move(appPreference)),
      preservedPreference_(std::move(preservedPreference)),
      user_(std::move(user)) {}

ConnectionModel::Feedback DashboardFeedbackModel::feedback() const {
    using Type = ConnectionModel::Feedback::FeedbackType;
    return {preservedPreference_.desiredOutcomeAchieved() ? Type::Rating : Type::DO};
}

bool DashboardFeedbackModel::shouldShowFeedback() const {
    return FeedbackContainerModel::isFeedbackDue(appPreference_.lastFeedbackConnectionId(),
                                                 appPreference_.onGoingConnectionId());
}

std::optional<std::chrono::year_month_day> DashboardFeedbackModel::signUpDate() const {
    auto text = user_.signUpDate();
    if (!text || text->size() != 10 || (*text)[4] != '-' || (*text)[7] != '-') return std::nullopt;
    int y = 0;
    unsigned m = 0, d = 0;
    char tail = 0;
    if (std::sscanf(text->c_str(), "%4d-%2u-%2u%c", &y, &m, &d, &tail) != 3) return std::nullopt;
    std::chrono::year_month_day day{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
    if (!day.ok()) return std::nullopt;
    return day;
}

void DashboardFeedbackModel::storeAnsweredConnection() {
    appPreference_.setLastFeedbackConnectionId(appPreference_.onGoingConnectionId());
}

FeedbackFollowUp DashboardFeedbackModel::recordPositiveFeedback() {
    const auto type = feedback().type;
    storeAnsweredConnection();
    if (type == ConnectionModel::Feedback::FeedbackType::DO) preservedPreference_.setDesiredOutcomeAchieved(true);

    auto day = signUpDate();
    if (!day) return FeedbackFollowUp::none;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const auto localNow = std::chrono::local_days(std::chrono::year_month_day{
                              std::chrono::year(local.tm_year + 1900), std::chrono::month(unsigned(local.tm_mon + 1)),
                              std::chrono::day(unsigned(local.tm_mday))}) +
                          std::chrono::hours(local.tm_hour) + std::chrono::minutes(local.tm_min) +
                          std::chrono::seconds(local.tm_sec);
    if (weeksBetween(*day, localNow) < 5) return FeedbackFollowUp::none;
    if (!preservedPreference_.ratedOnStore()) return FeedbackFollowUp::rateOnStore;
    if (!preservedPreference_.referredAFriend()) return FeedbackFollowUp::referAFriend;
    return FeedbackFollowUp::none;
}

void DashboardFeedbackModel::recordServerFeedback(bool liked) {
    auto last = appPreference_.lastConnection();
    const std::string identifier = last && last->nasIdentifier ? *last->nasIdentifier : std::string();
    PersonalizeServerModel{preservedPreference_, appPreference_}.recordLastServerFeedback(identifier, liked);
}

void DashboardFeedbackModel::ratingSheetClosed() { storeAnsweredConnection(); }

}  // namespace korvex
