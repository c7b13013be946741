#pragma once

// The bookkeeping of the dashboard's feedback prompt: which question to ask,
// whether it is due, and what a thumbs-up or thumbs-down answer stores.

#include <chrono>
#include <optional>
#include <string_view>

#include "engine/ConnectionModel.h"
#include "engine/Kelvo.h"
#include "foundation/AppPreferences.h"
#include "foundation/EventTracker.h"
#include "foundation/PreservedPreferences.h"
#include "foundation/User.h"

namespace korvex {

enum class FeedbackFollowUp { rateOnStore, referAFriend, none };
enum class FeedbackRating { good, bad };
std::string_view rawValue(FeedbackRating rating);

// Whole weeks between a calendar day (at its local midnight) and a local
// moment, in either direction.
std::int64_t weeksBetween(std::chrono::year_month_day day, std::chrono::local_seconds now);

class DashboardFeedbackModel final {
public:
    DashboardFeedbackModel(std::shared_ptr<Kelvo> kelvo, AppPreferences appPreference,
                           PreservedPreferences preservedPreference, EventTracker eventTracker, User user);
    static DashboardFeedbackModel makeDefault();

    ConnectionModel::Feedback feedback() const;
    bool shouldShowFeedback() const;
    // "UserPreferences.signUpDate" as "yyyy-MM-dd"; none when absent or malformed.
    std::optional<std::chrono::year_month_day> signUpDate() const;

    // Thumbs up: stores the answered connection, settles the desired-outcome
    // question, and picks the follow-up for accounts five weeks old or more.
    FeedbackFollowUp recordPositiveFeedback();
    void trackPromptShown(ConnectionModel::Feedback::FeedbackType type) const;
    // With the connection's values at the moment of the answer.
    void trackSessionRating(FeedbackRating rating, ConnectionModel::Feedback::FeedbackType type) const;
    // The stored properties of the current connection, overlaid with the event's own.
    static EventProperties promptShownProperties(const foundation::Dictionary& connected,
                                                 ConnectionModel::Feedback::FeedbackType type);
    static EventProperties sessionRatingProperties(const foundation::Dictionary& connected,
                                                   const Kelvo::ConnectionInfo& info, FeedbackRating rating,
                                                   ConnectionModel::Feedback::FeedbackType type);

    // Marks the last connection's server as liked or disliked.
    void recordServerFeedback(bool liked);
    // The rating sheet ended, however: the connection counts as answered.
    void ratingSheetClosed();

private:
    void storeAnsweredConnection();

    std::shared_ptr<Kelvo> kelvo_;
    AppPreferences appPreference_;
    PreservedPreferences preservedPreference_;
    EventTracker eventTracker_;
    User user_;
};

}  // namespace korvex
