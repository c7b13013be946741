/*
 * Tests the analytics client over real HTTPS against a local server whose answers are scripted,
 * and reads the outcome from the requests it recorded. A hand-driven run loop stands in for the
 * main queue, so the flush timer moves only when a test advances it. Most tests instead track
 * events and call flushAndWait(), which needs no turn of that loop because replies arrive on a
 * queue of their own.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "analytics/Client.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Log.h"
#include "foundation/ManualRunLoop.h"
#include "support/LocalHttpsServer.h"
#include "support/TestPki.h"

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

constexpr const char* Token = "ZXQWPL";

class ClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Installed before any client exists, since making one schedules its timer on the main
        // queue.
        foundation::DispatchQueue::installMainDriver(loop_);
        server_ = std::make_unique<support::LocalHttpsServer>(pki_.server());
        server_->route("POST", "/track", support::ScriptedResponse{.body = R"({"status":1})"});
        auto http = net::HttpClient::make({.extraCaFile = pki_.ca().certificate});
        ASSERT_TRUE(http);
        http_ = *http;
    }

    void TearDown() override {
        // The client goes first, then its HTTP client, then the server they talk to. The loop runs
        // last to clear whatever is still queued on it.
        client_.reset();
        http_.reset();
        server_.reset();
        loop_->runUntilIdle();
    }

    // The 60 s interval is long enough that the timer plays no part unless a test advances the
    // loop.
    std::shared_ptr<analytics::Client> make(std::size_t batchSize = 50) {
        client_ = analytics::Client::make(
            {.host = server_->baseUrl(), .token = Token, .flushInterval = 60s, .batchSize = batchSize}, http_);
        return client_;
    }

    // The events of every request the server took, request by request.
    std::vector<json> batches() const {
        std::vector<json> out;
        for (const auto& r : server_->requests()) out.push_back(json::parse(r.body));
        return out;
    }

    std::shared_ptr<foundation::ManualRunLoop> loop_ = std::make_shared<foundation::ManualRunLoop>();
    support::TestPki pki_;
    std::unique_ptr<support::LocalHttpsServer> server_;
    std::shared_ptr<net::HttpClient> http_;
    std::shared_ptr<analytics::Client> client_;
};

}  // namespace

TEST_F(ClientTest, EventsCarrySuperPropertiesTokenAndDurationAsReceived) {
    // Capturing starts before the client is made, so the token check at the end covers the log
    // lines of its whole life.
    foundation::LogCapture capture;
    auto client = make();
    client->registerSuperProperties({{"app_release_code", "STAGING"}, {"locale", "en"}});
    client->timeEvent("app_location_load_time");
    // The event's own locale "de" must win over the super property "en", while app_release_code
    // has no rival and comes through unchanged.
    client->track("app_location_load_time", foundation::Dictionary{{"locale", "de"}, {"count", 3}});
    client->clearSuperProperties();
    // Tracked after the super properties were cleared and never timed, so it must carry neither
    // them nor a duration.
    client->track("app_launched", std::nullopt);
    ASSERT_TRUE(client->flushAndWait(20s));

    auto requests = server_->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    auto events = json::parse(requests[0].body);
    ASSERT_EQ(events.size(), 2u);
    const auto& first = events[0];
    EXPECT_EQ(first["event"], "app_location_load_time");
    EXPECT_EQ(first["properties"]["token"], Token);
    EXPECT_EQ(first["properties"]["app_release_code"], "STAGING");
    EXPECT_EQ(first["properties"]["locale"], "de");
    EXPECT_EQ(first["properties"]["count"], 3);
    EXPECT_TRUE(first["properties"]["$duration"].is_number());
    EXPECT_EQ(first["properties"]["distinct_id"], client->distinctId());
    EXPECT_FALSE(events[1]["properties"].contains("app_release_code"));
    EXPECT_FALSE(events[1]["properties"].contains("$duration"));
    EXPECT_EQ(client->queuedCount(), 0u);
    for (const auto& line : capture.lines()) EXPECT_EQ(line.find(Token), std::string::npos) << line;
}

// With at most two events a batch, a goes alone because b has the other choice, b and c fill the
// second batch, and d and e make the third. The last event passes no choice and takes the client's
// default, which was just set to false.
TEST_F(ClientTest, GeolocationChoiceTravelsWithEachEventAndSplitsBatches) {
    auto client = make(2);
    client->track("a", std::nullopt, true);
    client->track("b", std::nullopt, false);
    client->track("c", std::nullopt, false);
    client->track("d", std::nullopt, false);
    client->setUseIPAddressForGeoLocation(false);
    client->track("e", std::nullopt);
    ASSERT_TRUE(client->flushAndWait(20s));
    auto requests = server_->requests();
    ASSERT_EQ(requests.size(), 3u);
    std::vector<std::pair<std::string, std::size_t>> seen;
    for (const auto& r : requests) seen.emplace_back(r.params.find("ip")->second, json::parse(r.body).size());
    EXPECT_EQ(seen[0], (std::pair<std::string, std::size_t>{"1", 1}));
    EXPECT_EQ(seen[1], (std::pair<std::string, std::size_t>{"0", 2}));
    EXPECT_EQ(seen[2], (std::pair<std::string, std::size_t>{"0", 2}));
}

TEST_F(ClientTest, RefusedBatchStaysQueuedForTheNextFlush) {
    auto client = make();
    server_->route("POST", "/track", support::ScriptedResponse{.status = 503, .body = "0"});
    // Gives a fixed time, which replaces the current one and can be compared exactly after the
    // second sending.
    client->track("app_connect", foundation::Dictionary{{"time", 86400.0}});
    client->track("app_disconnected", std::nullopt);
    // The wait succeeds although the batch was refused, because a refusal also ends the flush; the
    // queue count shows that both events were kept.
    ASSERT_TRUE(client->flushAndWait(20s));
    EXPECT_EQ(client->queuedCount(), 2u);

    server_->route("POST", "/track", support::ScriptedResponse{.body = "1"});
    ASSERT_TRUE(client->flushAndWait(20s));
    EXPECT_EQ(client->queuedCount(), 0u);
    // Only the last request matters here, as the refused one was recorded too. It must hold both
    // events in the order they were tracked.
    auto last = json::parse(server_->requests().back().body);
    ASSERT_EQ(last.size(), 2u);
    EXPECT_EQ(last[0]["event"], "app_connect");
    EXPECT_EQ(last[0]["properties"]["time"], 86400.0);
    EXPECT_EQ(last[1]["event"], "app_disconnected");
}

TEST_F(ClientTest, TimerFlushesEverySixtySecondsOnTheMainQueue) {
    auto client = make();
    client->track("app_launched", std::nullopt);
    // One second short of the interval nothing may be sent, and the next second makes the timer
    // due.
    loop_->advance(59s);
    EXPECT_EQ(server_->requestCount(), 0u);
    loop_->advance(1s);
    EXPECT_TRUE(server_->waitForRequests(1, 20s));
    EXPECT_TRUE(loop_->runUntil([&] { return client->queuedCount() == 0; }, 20s));
}

TEST_F(ClientTest, IdentifyAndResetChangeTheDistinctId) {
    auto client = make();
    auto anonymous = client->distinctId();
    bool called = false;
    // The completion runs before identify() returns, so the flag can be checked without waiting.
    client->identify("uuid-7", true, [&] { called = true; });
    EXPECT_TRUE(called);
    EXPECT_EQ(client->distinctId(), "uuid-7");
    client->track("app_logged_in", std::nullopt);
    // The null completion is allowed and skipped. Both events were serialised before the reset, so
    // they must still show "uuid-7" when they are sent below.
    client->reset(nullptr);
    EXPECT_NE(client->distinctId(), "uuid-7");
    EXPECT_NE(client->distinctId(), anonymous);
    ASSERT_TRUE(client->flushAndWait(20s));
    auto events = batches().at(0);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["event"], "$identify");
    EXPECT_EQ(events[0]["properties"]["$identified_id"], "uuid-7");
    EXPECT_EQ(events[0]["properties"]["$anon_id"], anonymous);
    EXPECT_EQ(events[1]["properties"]["distinct_id"], "uuid-7");
}
