/*
 * Drives the analytics facade against a local HTTPS server and checks the requests that arrive,
 * then checks the token in a member-area link. The fixture wires a hand-driven main loop, a
 * server, a bundle pointing at that server and a secrets file before it starts the client. Events
 * wait in the client's queue until the test advances the loop, so time passes only when a test
 * says so. Expected values are read back from the request parameters and JSON bodies.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "SecretsFile.h"
#include "StoreFixture.h"
#include "foundation/AnalyticsClientTracking.h"
#include "foundation/CodingUtilities.h"
#include "foundation/DispatchQueue.h"
#include "foundation/EventTracker.h"
#include "foundation/Log.h"
#include "foundation/ManualRunLoop.h"
#include "foundation/User.h"
#include "support/LocalHttpsServer.h"
#include "support/TestPki.h"

using namespace korvex;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// Written to the secrets file by SetUp; tests expect it back as the token property and missing
// from the log.
constexpr const char* AnalyticsToken = "PLMOKN";
constexpr const char* MemberConstant = "QAZWSX";

class AnalyticsPayloadTest : public test::StoreFixture {
protected:
    void SetUp() override {
        test::StoreFixture::SetUp();
        // Installed before the client exists, so that its main-queue work lands on this loop.
        foundation::DispatchQueue::installMainDriver(loop_);
        server_ = std::make_unique<support::LocalHttpsServer>(pki_.server());
        server_->route("POST", "/track", support::ScriptedResponse{.body = "1"});
        auto info = test::StoreFixture::info();
        // Points the client at the local server. This must be in the bundle before initializeMain
        // runs.
        info.insert_or_assign("Analytics Host", server_->baseUrl());
        installBundle(info);
        ::setenv("KORVEX_SECRETS_FILE",
                 secrets_
                     .write(foundation::Dictionary{{"analyticsToken", AnalyticsToken},
                                                   {"memberAreaConstant", MemberConstant}})
                     .c_str(),
                 1);
        // The server's certificate comes from the test's own authority, which the HTTP client has
        // to be told to accept.
        auto http = net::HttpClient::make({.extraCaFile = pki_.ca().certificate});
        ASSERT_TRUE(http);
        ASSERT_TRUE(AnalyticsClientTracking::initializeMain(*http, 60s));
    }

    void TearDown() override {
        // Drops the client while the loop and server still exist; the loop is then drained before
        // the base fixture tears down the stores.
        analytics::Client::setMainInstance(nullptr);
        ::unsetenv("KORVEX_SECRETS_FILE");
        server_.reset();
        loop_->runUntilIdle();
        test::StoreFixture::TearDown();
    }

    std::shared_ptr<foundation::ManualRunLoop> loop_ = std::make_shared<foundation::ManualRunLoop>();
    test::SecretsFile secrets_;
    support::TestPki pki_;
    std::unique_ptr<support::LocalHttpsServer> server_;
};

}  // namespace

TEST_F(AnalyticsPayloadTest, FacadeEventsAsTheServiceReceivesThem) {
    // Starts before the first event, so the last check covers the log lines of the whole run.
    foundation::LogCapture capture;
    (void)defaults_->set(".userTestGroup", "GroupA");
    auto tracker = EventTracker::makeDefault();
    tracker.identify("uuid-9", "vpn-zoe", true);
    (void)defaults_->set("AppPreference.publicIpAddress", "198.51.100.7");
    // The vector is there to be refused: a property of that type must be left out while "protocol"
    // is still sent.
    tracker.track(AnalyticsEvent::Connected, EventProperties{{"protocol", "IKEV"}, {"bad", std::vector<int>{1}}});
    (void)defaults_->set("AppPreference.publicIpAddress", "");
    tracker.track(AnalyticsEvent::MarkFavorite, EventProperties{{"name", "US"}});

    // Matches the 60 seconds given to initializeMain, which makes the queued events go out.
    loop_->advance(60s);
    ASSERT_TRUE(server_->waitForRequests(3, 20s));
    // A request reaching the server doesn't mean the client has handled the reply, so the loop
    // runs on until the queue is empty.
    ASSERT_TRUE(loop_->runUntil([] { return analytics::Client::mainInstance()->queuedCount() == 0; }, 20s));

    auto requests = server_->requests();
    ASSERT_EQ(requests.size(), 3u);
    // The parameter is "0" only for the event tracked while a public address was stored. That
    // event carries the address as its own "ip" property; the others carry none and send "1".
    EXPECT_EQ(requests[0].params.find("ip")->second, "1");
    EXPECT_EQ(requests[1].params.find("ip")->second, "0");
    EXPECT_EQ(requests[2].params.find("ip")->second, "1");
    auto identify = json::parse(requests[0].body);
    ASSERT_EQ(identify.size(), 1u);
    EXPECT_EQ(identify[0]["event"], "$identify");

    auto connected = json::parse(requests[1].body).at(0);
    EXPECT_EQ(connected["event"], "app_connected");
    const auto& p = connected["properties"];
    EXPECT_EQ(p["token"], AnalyticsToken);
    EXPECT_EQ(p["distinct_id"], "uuid-9");
    EXPECT_EQ(p["ip"], "198.51.100.7");
    EXPECT_EQ(p["protocol"], "IKEV");
    EXPECT_FALSE(p.contains("bad"));
    // The time must fall on a whole day of 86400 seconds: 1699920000 passes, while 1700000000
    // leaves 80000 and fails.
    EXPECT_EQ(std::fmod(p["time"].get<double>(), 86400.0), 0.0);
    EXPECT_EQ(p["app_release_code"], "STAGING");
    // GroupA, stored under ".userTestGroup" at the start, is not the group the event carries.
    EXPECT_EQ(p["test_group"], "GroupB");
    EXPECT_EQ(p["username"], "vpn-zoe");
    EXPECT_EQ(p["locale"], "en");

    auto favorite = json::parse(requests[2].body).at(0);
    EXPECT_EQ(favorite["event"], "app_mark_favorite");
    EXPECT_FALSE(favorite["properties"].contains("ip"));
    EXPECT_EQ(favorite["properties"]["name"], "US");
    for (const auto& line : capture.lines()) EXPECT_EQ(line.find(AnalyticsToken), std::string::npos) << line;
}

TEST_F(AnalyticsPayloadTest, MemberAreaConstantComesFromTheSecretsFile) {
    auto user = User::makeStandard();
    // Uses the overload without a constant, so the token can match only if the constant was read
    // from the secrets file.
    auto url = user.memberAreaURL("https://members.example.test/", "vpn1", "u-1", LoginMethod::Email, "", std::nullopt);
    EXPECT_EQ(url, "https://members.example.test/?sUsername=vpn1&uuid=u-1&token=" + md5Hex(std::string("u-1") + MemberConstant));
}
