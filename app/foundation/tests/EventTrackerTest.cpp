/*
 * Checks what EventTracker adds to analytics events before it passes them on. A recorder takes the
 * place of the real tracking backend, and the preferences come from the store set up by the shared
 * fixture. Tests write preference values, build a tracker, send events and then read the
 * recorder's lists in the order of the calls. Building a tracker already registers properties, so
 * those lists are not empty when the first event is sent.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include "StoreFixture.h"
#include "foundation/EventTracker.h"

using namespace korvex;

namespace {

// Keeps the arguments of the calls so that tests can compare them. The completion callbacks of
// identify and reset are dropped without being called.
class RecordingTracking final : public EventTracking {
public:
    struct Tracked {
        std::string event;
        std::optional<foundation::Dictionary> properties;
        // Absent means the tracker left the choice to the backend's default, which is different
        // from an explicit true or false.
        std::optional<bool> useIP;
    };
    void setUseIPAddressForGeoLocation(bool use) override { defaultUseIP = use; }
    void timeEvent(std::string_view event) override { timed.emplace_back(event); }
    void track(std::string_view event, std::optional<foundation::Dictionary> properties,
               std::optional<bool> useIP) override {
        // Guards only the list of tracked events; the other lists are filled without a lock.
        std::lock_guard lock(mutex);
        tracked.push_back({std::string(event), std::move(properties), useIP});
    }
    void identify(std::string_view distinctId, bool usePeople, std::function<void()>) override {
        identified.emplace_back(distinctId, usePeople);
    }
    void registerSuperProperties(const foundation::Dictionary& properties) override { registered.push_back(properties); }
    void clearSuperProperties() override { ++cleared; }
    void reset(std::function<void()>) override { ++resets; }

    std::mutex mutex;
    bool defaultUseIP = true;
    std::vector<std::string> timed;
    std::vector<Tracked> tracked;
    std::vector<std::pair<std::string, bool>> identified;
    std::vector<foundation::Dictionary> registered;
    int cleared = 0;
    int resets = 0;
};

// A type that the property list values cannot hold, used to provoke the case of an unsupported
// property.
struct AppOwnRecord {
    int x = 0;
};

class EventTrackerTest : public test::StoreFixture {
protected:
    // Makes a new tracker over the same recorder, so the calls of several trackers in one test end
    // up in one list.
    EventTracker tracker() {
        return EventTracker(recorder_, AppPreferences::makeStandard(), PreservedPreferences::makeStandard());
    }
    std::shared_ptr<RecordingTracking> recorder_ = std::make_shared<RecordingTracking>();
};

}  // namespace

TEST_F(EventTrackerTest, ConstructionRegistersReleaseCodeGroupAndLocale) {
    (void)defaults_->set(".userTestGroup", "GroupB");
    // The temporary is enough, since the constructor does the registering.
    tracker();
    (void)defaults_->set("AppPreference.preferredLanguageCode", "de");
    tracker();
    // One registration for each of the two trackers; the language set in between shows only in the
    // second.
    ASSERT_EQ(recorder_->registered.size(), 2u);
    EXPECT_EQ(recorder_->registered[0],
              (foundation::Dictionary{{"app_release_code", "STAGING"}, {"test_group", "GroupB"}, {"locale", "en"}}));
    EXPECT_EQ(recorder_->registered[1].at("locale"), foundation::Value("de"));
}

TEST_F(EventTrackerTest, EnrichmentByEvent) {
    auto t = tracker();
    t.track(AnalyticsEvent::Launched);
    t.track(AnalyticsEvent::Connect, EventProperties{{"time", 5}});
    t.track(AnalyticsEvent::MarkFavorite, EventProperties{{"time", 5}, {"name", "US"}});
    t.track(AnalyticsEvent::Install);
    (void)defaults_->set(".appInstallTime", foundation::Date{1600000000});
    t.track(AnalyticsEvent::Install);

    const auto& tracked = recorder_->tracked;
    ASSERT_EQ(tracked.size(), 5u);
    EXPECT_EQ(tracked[0].event, "app_launched");
    // An event sent without properties arrives with an empty dictionary and not with none.
    EXPECT_EQ(tracked[0].properties, foundation::Dictionary{});
    EXPECT_EQ(tracked[0].useIP, true);

    auto day = tracked[1].properties->at("time").toReal();
    ASSERT_TRUE(day);
    // Connect's own time of 5 was replaced by the start of a day: the seconds divide evenly by
    // 86400. The moment 1600000000, for example, would become 1599955200.
    EXPECT_EQ(std::fmod(*day, 86400.0), 0.0);
    // The day must be the current one, so it began at most 86400 seconds ago.
    EXPECT_LE(foundation::Date::now().secondsSince1970 - *day, 86400.0);

    EXPECT_EQ(tracked[2].event, "app_mark_favorite");
    // Unlike Connect, this event keeps the time the caller gave.
    EXPECT_EQ(tracked[2].properties->at("time"), foundation::Value(5));
    // Without a stored install time some date is still sent; once one is stored, the next event
    // carries exactly that.
    EXPECT_TRUE(tracked[3].properties->at("time").toDate());
    EXPECT_EQ(tracked[4].properties->at("time"), foundation::Value(foundation::Date{1600000000}));
}

TEST_F(EventTrackerTest, StoredIpTravelsWithEachEvent) {
    auto t = tracker();
    (void)defaults_->set("AppPreference.publicIpAddress", "198.51.100.7");
    t.track(AnalyticsEvent::Connected, EventProperties{{"ip", "10.0.0.1"}});
    (void)defaults_->set("AppPreference.publicIpAddress", "");
    t.track(AnalyticsEvent::Connected);
    (void)defaults_->set("AppPreference.publicIpAddress", 42);
    t.track(AnalyticsEvent::Connected);
    const auto& tracked = recorder_->tracked;
    EXPECT_EQ(tracked[0].properties->at("ip"), foundation::Value("198.51.100.7"));
    EXPECT_EQ(tracked[0].useIP, false);
    // An empty stored address counts as none, so the property is left out and the backend is told
    // to use the address of the request.
    EXPECT_FALSE(tracked[1].properties->contains("ip"));
    EXPECT_EQ(tracked[1].useIP, true);
    // A number where text is expected counts as no address too.
    EXPECT_EQ(tracked[2].useIP, true);
}

TEST_F(EventTrackerTest, AnUnsupportedValueIsLeftOutAlone) {
    tracker().track(AnalyticsEvent::Connected,
                    EventProperties{{"record", AppOwnRecord{}}, {"name", "US"}, {"latency", 12}, {"p2p", true},
                                    {"when", foundation::Date{3}}, {"ratio", 0.5}});
    const auto& props = *recorder_->tracked.at(0).properties;
    // Only the property that cannot be converted is dropped; the event and its other properties
    // still go out.
    EXPECT_FALSE(props.contains("record"));
    EXPECT_EQ(props.at("name"), foundation::Value("US"));
    EXPECT_EQ(props.at("latency"), foundation::Value(12));
    EXPECT_EQ(props.at("p2p"), foundation::Value(true));
    EXPECT_EQ(props.at("when"), foundation::Value(foundation::Date{3}));
    EXPECT_EQ(props.at("ratio"), foundation::Value(0.5));
    // The caller gave no time, so the tracker added it.
    EXPECT_TRUE(props.contains("time"));
}

TEST_F(EventTrackerTest, IdentifyTiesTheUserAndRegistersNameAndGroup) {
    auto t = tracker();
    t.identify("uuid-1", "vpn-alice", true);
    ASSERT_EQ(recorder_->identified.size(), 1u);
    EXPECT_EQ(recorder_->identified[0], (std::pair<std::string, bool>{"uuid-1", true}));
    // Looks at the last registration because the constructor has already made one.
    EXPECT_EQ(recorder_->registered.back(),
              (foundation::Dictionary{{"username", "vpn-alice"}, {"test_group", "GroupB"}}));
    // The number 40 is cast straight to the enum and gets the same name as Launched, so the lookup
    // yields a usable name here too.
    EXPECT_EQ(EventTracker::eventName(static_cast<AnalyticsEvent>(40)), "app_launched");
}
