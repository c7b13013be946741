#include <gtest/gtest.h>

#include <cstdio>

#include "StoreFixture.h"
#include "feedback/DashboardFeedbackModel.h"
#include "foundation/PersonalizeServerModel.h"

using namespace korvex;
using Type = ConnectionModel::Feedback::FeedbackType;
using namespace std::chrono;

namespace {

TEST(WeeksBetween, CountsWholeWeeksEitherWay) {
    const year_month_day day{2026y, March, 1d};
    const auto midnight = local_days(day);
    struct Case {
        const char* name;
        local_seconds now;
        std::int64_t weeks;
    };
    const std::vector<Case> cases{
        {"same moment", midnight, 0},
        {"exactly five weeks later", midnight + days(35), 5},
        {"five weeks later at noon", midnight + days(35) + hours(12), 5},
        {"a second under five weeks", midnight + days(35) - seconds(1), 4},
        {"four weeks six days", midnight + days(34) + hours(23), 4},
        {"five weeks before, at midnight", midnight - days(35), 5},
        {"five weeks before, after midnight", midnight - days(35) + seconds(1), 4},
    };
    for (const auto& c : cases) EXPECT_EQ(weeksBetween(day, c.now), c.weeks) << c.name;
}

class DashboardFeedbackModelTest : public test::StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        User::makeStandard().setVpnUsername("ada");
    }
    DashboardFeedbackModel model() {
        return {AppPreferences::makeStandard(), PreservedPreferences::makeStandard(), User::makeStandard()};
    }
    // A sign-up date this many days before today, in the local calendar.
    static std::string daysAgo(int count) {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        local.tm_mday -= count;
        local.tm_hour = 12;  // away from any daylight-saving jump
        std::mktime(&local);
        char text[48];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
        return text;
    }
};

TEST_F(DashboardFeedbackModelTest, ThumbsUpStoresTheConnectionSettlesTheQuestionAndPicksTheFollowUp) {
    AppPreferences::makeStandard().setOnGoingConnectionId("c-1");
    EXPECT_TRUE(model().shouldShowFeedback());
    EXPECT_EQ(model().feedback().type, Type::DO);

    User::makeStandard().setSignUpDate(daysAgo(35));
    EXPECT_EQ(model().recordPositiveFeedback(), FeedbackFollowUp::rateOnStore);
    EXPECT_EQ(AppPreferences::makeStandard().lastFeedbackConnectionId(), "c-1");
    EXPECT_FALSE(model().shouldShowFeedback());
    EXPECT_EQ(model().feedback().type, Type::Rating);

    struct Case {
        const char* name;
        std::optional<std::string> signUp;
        bool rated, referred;
        FeedbackFollowUp expected;
    };
    const std::vector<Case> cases{
        {"exactly five weeks, not rated", daysAgo(35), false, true, FeedbackFollowUp::rateOnStore},
        {"rated, not referred", daysAgo(35), true, false, FeedbackFollowUp::referAFriend},
        {"rated and referred", daysAgo(35), true, true, FeedbackFollowUp::none},
        {"four weeks six days", daysAgo(34), false, false, FeedbackFollowUp::none},
        {"a year old", daysAgo(365), false, false, FeedbackFollowUp::rateOnStore},
        {"in the future by six weeks", daysAgo(-42), false, false, FeedbackFollowUp::rateOnStore},
        {"no sign-up date", std::nullopt, false, false, FeedbackFollowUp::none},
        {"malformed", "2020-13-01", false, false, FeedbackFollowUp::none},
        {"other format", "01/02/2020", false, false, FeedbackFollowUp::none},
    };
    for (const auto& c : cases) {
        User::makeStandard().setSignUpDate(c.signUp);
        auto prefs = PreservedPreferences::makeStandard();
        prefs.setRatedOnStore(c.rated);
        prefs.setReferredAFriend(c.referred);
        EXPECT_EQ(model().recordPositiveFeedback(), c.expected) << c.name;
    }
    EXPECT_EQ(model().feedback().type, Type::Rating) << "the rating question stays";
}

TEST_F(DashboardFeedbackModelTest, ThumbsDownMarksTheServerAndTheClosedSheetStoresTheConnection) {
    PreservedPreferences::makeStandard().setEnablePersonaliseServer(true);
    auto app = AppPreferences::makeStandard();
    app.setOnGoingConnectionId("c-7");
    app.setLastFeedbackConnectionId("c-6");

    // Without a server identifier nothing is marked.
    LastConnection last;
    last.server = std::make_shared<Server>("us-1", "US", ServerType::Country, "US");
    app.setLastConnection(last);
    model().recordServerFeedback(false);
    EXPECT_FALSE(PreservedPreferences::makeStandard().personalizeServer());

    last.nasIdentifier = "nas-1";
    app.setLastConnection(last);
    model().recordServerFeedback(false);
    EXPECT_EQ(PreservedPreferences::makeStandard().personalizeServer(),
              (PersonalizeServerMap{{"US", {{"nas-1", false}}}}));

    model().ratingSheetClosed();
    EXPECT_EQ(app.lastFeedbackConnectionId(), "c-7");
    EXPECT_EQ(model().feedback().type, Type::DO) << "thumbs down leaves the desired-outcome question";

    // With no current connection the stored answer is removed.
    app.setOnGoingConnectionId(std::nullopt);
    model().ratingSheetClosed();
    EXPECT_EQ(app.lastFeedbackConnectionId(), std::nullopt);
    EXPECT_FALSE(model().shouldShowFeedback());
}

}  // namespace
