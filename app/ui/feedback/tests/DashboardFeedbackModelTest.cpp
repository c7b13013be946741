/*
 * Checks the feedback prompt's model against real preference stores, with only the analytics
 * client and the SDK replaced. The fixture builds a new model for each call, so what one call
 * leaves for the next has to travel through the stores or the shared Kelvo facade. Events from
 * every tracker the fixture makes land in one recorder, where the tests read them back in order.
 * The sign-up cases rest on whole-week arithmetic, which is tested first by itself.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "StoreFixture.h"
#include "feedback/DashboardFeedbackModel.h"
#include "foundation/PersonalizeServerModel.h"

using namespace korvex;
using Type = ConnectionModel::Feedback::FeedbackType;
using namespace std::chrono;

namespace {

// The count is the distance in either direction, with part weeks dropped. One second under 35 days
// is 34 days 23:59:59, which gives 4, both before and after the date.
TEST(WeeksBetween, CountsWholeWeeksEitherWay) {
    const year_month_day day{2026y, March, 1d};
    // Local time without a zone, so adding days(35) is exactly 35 times 24 hours and no
    // daylight-saving change can shift a case over the boundary.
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

// The analytics client is the outside end: what reaches it is recorded.
struct RecordedEvents final : EventTracking {
    std::vector<std::pair<std::string, foundation::Dictionary>> events;
    void setUseIPAddressForGeoLocation(bool) override {}
    void timeEvent(std::string_view) override {}
    void track(std::string_view event, std::optional<foundation::Dictionary> properties,
               std::optional<bool>) override {
        // An event sent without properties is stored with an empty dictionary, so the tests can
        // look up keys without checking for that case.
        events.emplace_back(std::string(event), properties.value_or(foundation::Dictionary{}));
    }
    void identify(std::string_view, bool, std::function<void()> completion) override {
        // Completions run at once, inside the call, so nothing that waits for one is left hanging
        // in a test.
        if (completion) completion();
    }
    void registerSuperProperties(const foundation::Dictionary&) override {}
    void clearSuperProperties() override {}
    void reset(std::function<void()> completion) override {
        if (completion) completion();
    }
};

class DashboardFeedbackModelTest : public test::StoreFixture {
protected:
    // The base fixture is set up first, before anything is written to the stores. The facade is
    // built last because it takes handles to those stores and a tracker, which needs recorded_ to
    // exist already; its member initializer sees to that.
    void SetUp() override {
        StoreFixture::SetUp();
        User::makeStandard().setVpnUsername("ada");
        // A facade with no SDK behind it: the connection's values read as empty.
        kelvo_ = std::make_shared<Kelvo>(nullptr, ErrorSender{}, nullptr, User::makeStandard(),
                                         AppPreferences::makeStandard(), tracker(), PreservedPreferences::makeStandard(),
                                         nullptr);
    }
    DashboardFeedbackModel model() {
        return {kelvo_, AppPreferences::makeStandard(), PreservedPreferences::makeStandard(),
                tracker(), User::makeStandard()};
    }
    EventTracker tracker() {
        return EventTracker(recorded_, AppPreferences::makeStandard(), PreservedPreferences::makeStandard());
    }
    // The two marker texts keep a missing key and a value that is not text apart from an empty
    // string, which is itself an expected value below.
    std::string text(const foundation::Dictionary& properties, const char* key) {
        auto it = properties.find(key);
        if (it == properties.end()) return "<absent>";
        auto value = it->second.toText();
        return value ? std::string(*value) : "<not text>";
    }

    std::shared_ptr<Kelvo> kelvo_;
    std::shared_ptr<RecordedEvents> recorded_ = std::make_shared<RecordedEvents>();
    // A sign-up date this many days before today, in the local calendar.
    static std::string daysAgo(int count) {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        // The day may drop to zero or below here; mktime then carries it into the right month and
        // year. On the 10th, a count of 35 gives day -25, which becomes a date in an earlier
        // month. A negative count gives a future date in the same way.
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

    // Thirty-five days is the youngest past sign-up that earns a follow-up, and nothing has been
    // rated yet, so the store rating is expected.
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
    // Rating on the store comes before referring a friend, and neither is offered under five
    // weeks. The future case uses 42 days rather than 35 because the time of day shortens the
    // distance: at noon, 35 days ahead is only 34.5 days away, or 4 weeks, while 42 days ahead is
    // 41.5, or 5. Dates that cannot be read count as no date.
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
        // Each case sets all three inputs again, since the stores keep the values of the case
        // before.
        User::makeStandard().setSignUpDate(c.signUp);
        auto prefs = PreservedPreferences::makeStandard();
        prefs.setRatedOnStore(c.rated);
        prefs.setReferredAFriend(c.referred);
        EXPECT_EQ(model().recordPositiveFeedback(), c.expected) << c.name;
    }
    EXPECT_EQ(model().feedback().type, Type::Rating) << "the rating question stays";
}

TEST_F(DashboardFeedbackModelTest, EventsOverlayTheConnectionsPropertiesAndNameTheQuestionAnswered) {
    // Two of these keys are also supplied by the events and must be replaced; country is not, and
    // must come through unchanged.
    AppPreferences::makeStandard().setMixpanelConnectedProperties(foundation::Dictionary{
        {"type", foundation::Value("stale")}, {"server_ip", foundation::Value("9.9.9.9")},
        {"country", foundation::Value("US")}});
    AppPreferences::makeStandard().setOnGoingConnectionId("c-1");

    model().trackPromptShown(Type::DO);
    (void)model().recordPositiveFeedback();
    // An assertion that stops the test, because the lines below index both events.
    ASSERT_EQ(recorded_->events.size(), 2u);

    const auto& [shown, shownProperties] = recorded_->events[0];
    EXPECT_EQ(shown, "app_view_session_prompt");
    EXPECT_EQ(text(shownProperties, "type"), "DO");
    EXPECT_EQ(text(shownProperties, "prompt-type"), "in-session");
    EXPECT_EQ(text(shownProperties, "country"), "US");

    // Rated as the desired-outcome question, though the answer settles it.
    const auto& [rated, ratedProperties] = recorded_->events[1];
    EXPECT_EQ(rated, "app_rate_session");
    EXPECT_EQ(text(ratedProperties, "type"), "DO");
    EXPECT_EQ(text(ratedProperties, "rating"), "good");
    EXPECT_EQ(text(ratedProperties, "country"), "US");
    EXPECT_EQ(text(ratedProperties, "server_ip"), "") << "the connection's value wins, empty when none";
    EXPECT_EQ(text(ratedProperties, "dialed_protocol_name"), "");
    EXPECT_EQ(model().feedback().type, Type::Rating);

    Kelvo::ConnectionInfo info;
    info.connectedIp = "10.0.0.1";
    info.connectionDns = "10.0.0.53";
    info.selectedProtocol = "Automatic";
    info.dialedProtocol = "WireGuard";
    // The base dictionary already holds a rating of "x", which must give way to "bad". The static
    // function takes the connection's values as an argument, so they can be filled in here without
    // an SDK.
    auto properties = DashboardFeedbackModel::sessionRatingProperties({{"rating", foundation::Value("x")}}, info,
                                                                      FeedbackRating::bad, Type::Rating);
    const std::vector<std::pair<std::string, std::string>> expected{
        {"server_ip", "10.0.0.1"}, {"server_dns", "10.0.0.53"}, {"selected_protocol_name", "Automatic"},
        {"dialed_protocol_name", "WireGuard"}, {"type", "rating"}, {"prompt-type", "in-session"},
        {"rating", "bad"}};
    // The cast accepts a std::string and nothing else, so a value stored as another type throws
    // and fails the test.
    for (const auto& [key, value] : expected)
        EXPECT_EQ(std::any_cast<std::string>(properties.at(key)), value) << key;
}

TEST_F(DashboardFeedbackModelTest, ThumbsDownMarksTheServerAndTheClosedSheetStoresTheConnection) {
    PreservedPreferences::makeStandard().setEnablePersonaliseServer(true);
    auto app = AppPreferences::makeStandard();
    app.setOnGoingConnectionId("c-7");
    // An older id, so that closing the sheet shows as a change from c-6 to c-7.
    app.setLastFeedbackConnectionId("c-6");

    // Without a server identifier nothing is marked.
    LastConnection last;
    last.server = std::make_shared<Server>("us-1", "US", ServerType::Country, "US");
    app.setLastConnection(last);
    model().recordServerFeedback(false);
    EXPECT_FALSE(PreservedPreferences::makeStandard().personalizeServer());

    last.nasIdentifier = "nas-1";
    app.setLastConnection(last);
    // The same call as before now has an identifier to store under. The map goes from "US" to
    // "nas-1", and false records the thumbs down.
    model().recordServerFeedback(false);
    EXPECT_EQ(PreservedPreferences::makeStandard().personalizeServer(),
              (PersonalizeServerMap{{"US", {{"nas-1", false}}}}));

    model().ratingSheetClosed();
    EXPECT_EQ(app.lastFeedbackConnectionId(), "c-7");
    EXPECT_EQ(model().feedback().type, Type::DO) << "thumbs down leaves the desired-outcome question";

    // With no current connection the stored answer is removed.
    app.setOnGoingConnectionId(std::nullopt);
    // Closing the sheet copies the current id even when there is none. Both ids are then empty, so
    // they match and no feedback is due.
    model().ratingSheetClosed();
    EXPECT_EQ(app.lastFeedbackConnectionId(), std::nullopt);
    EXPECT_FALSE(model().shouldShowFeedback());
}

}  // namespace
