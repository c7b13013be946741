/*
 * Runs real client calls against the local backend, then reads back what the backend received to
 * check the headers the interceptor adds and how it reacts to a 401. Replies scripted for a path
 * are used up first and the ordinary route answers after them, which is how one scripted 401 leads
 * to a successful retry. Profile updates, logouts and refused refreshes are counted, because each
 * ending of a failed refresh is told apart by which counter moves. The last test leaves the client
 * out and checks that the backend's own token file survives a restart.
 */
#include "api/AccessTokenInterceptor.h"

#include "ApiFixture.h"
#include "api/AuthToken.h"
#include "api/HttpResponseModel.h"
#include "api/TokenRefresher.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace korvex::testing {
namespace {

using support::LocalBackend;

class AccessTokenInterceptorTest : public ApiFixture {
protected:
    // The expected Token header: the MD5 of the app constant followed directly by the identity,
    // which is a username or the device's UUID. The order matters, since swapping the parts gives
    // another digest.
    std::string digest(std::string_view identity) const { return md5Hex(std::string(appConstant) + std::string(identity)); }

    // The 401 stands both in the HTTP status and in the envelope.
    support::ScriptedResponse status401() const { return LocalBackend::json(401, LocalBackend::envelope(401, "expired")); }

    int profileUpdates() const { return profileUpdates_; }

    void SetUp() override {
        ApiFixture::SetUp();
        // Counts notifications from here on; the callback holds this, so the token must not
        // outlive the fixture.
        observer_ = foundation::NotificationCenter::defaultCenter().addObserver(
            std::string(ProfileUpdateNotification), [this](const foundation::Notification&) { ++profileUpdates_; });
    }
    void TearDown() override {
        // Released before the base class tears down, so nothing posted during teardown reaches the
        // counter.
        observer_.reset();
        ApiFixture::TearDown();
    }

    // Two requests at once, each answered 401 first; their results once both ended.
    std::vector<foundation::Expected<OptionalReply>> twoAtOnce() {
        backend_->script("/user/portforwarding/v3", {status401()});
        backend_->script("/user/dedicatedipdetail/v3", {status401()});
        std::vector<foundation::Expected<OptionalReply>> results;
        // Results are stored in the order the requests finish, which need not be the order they
        // were started, so callers should treat both alike.
        auto completion = [&](foundation::Expected<OptionalReply> value) { results.push_back(std::move(value)); };
        // Both calls are started before the loop runs, so neither has been completed when the
        // other begins.
        networking_->get<OptionalReply>(Endpoint::PortForwarding, std::nullopt, std::nullopt, completion);
        networking_->get<OptionalReply>(Endpoint::DedicatedIp, std::nullopt, std::nullopt, completion);
        EXPECT_TRUE(loop_->runUntil([&] { return results.size() == 2; }, 20s));
        // Lets work still queued behind the second result run, so that the counters callers read
        // next are final.
        loop_->runUntilIdle();
        return results;
    }

    foundation::ObserverToken observer_;
    int profileUpdates_ = 0;
};

// The identity is the request's username only when that is a non-empty string. An empty one and
// the number 42 both fall back to the device's UUID. GET and POST calls are both covered, so the
// name must be found wherever the parameters travel.
TEST_F(AccessTokenInterceptorTest, GatewayRequestsCarryBearerContentTypeAndDeviceDigest) {
    const auto tokens = signIn();
    ASSERT_TRUE(call<OptionalReply>("GET", Endpoint::ReferAFriend, nlohmann::json{{"username", "carol"}}).has_value());
    ASSERT_TRUE(call<OptionalReply>("POST", Endpoint::KillDedicatedSession, nlohmann::json{{"username", "dave"}}).has_value());
    ASSERT_TRUE(call<OptionalReply>("POST", Endpoint::MigrateToEmail, nlohmann::json{{"username", ""}}).has_value());
    ASSERT_TRUE(call<OptionalReply>("POST", Endpoint::SubmitTicket, nlohmann::json{{"username", 42}, {"message", "m"}}).has_value());

    struct Case {
        std::string path;
        std::string identity;
    };
    // Paths are listed in the order of the calls above; "carol", for example, expects the digest
    // of the app constant followed by carol.
    for (const auto& [path, identity] : std::vector<Case>{{"/refer-a-friend/customer_id", "carol"},
                                                          {"/user/killsession/v3", "dave"},
                                                          {"/user/migrateemail/v3", std::string(platformUUID)},
                                                          {"/ticket/create", std::string(platformUUID)}}) {
        SCOPED_TRACE(path);
        const auto sent = backend_->received(path);
        // Asserts instead of expecting, because the lines below index the first element.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + tokens.accessToken);
        EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
        EXPECT_EQ(sent[0].header("Token"), digest(identity));
    }
}

// Nothing signs in here, so the token is empty and the header is built from the prefix alone.
TEST_F(AccessTokenInterceptorTest, EmptyAccessTokenStillSendsTheBearerPrefix) {
    backend_->script("/deviceapi/getAppContent/v3",
                     {LocalBackend::json(200, LocalBackend::envelope(200, "OK", nlohmann::json::object()))});
    ASSERT_TRUE(call<OptionalReply>("GET", Endpoint::CheckSurvey).has_value());
    const auto sent = backend_->received("/deviceapi/getAppContent/v3");
    ASSERT_EQ(sent.size(), 1u);
    // The value's trailing blank does not survive header parsing on the wire.
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer");
}

TEST_F(AccessTokenInterceptorTest, ExchangeVersionCheckAndOtherHostsCarryNoneOfTheHeaders) {
    // A stored token makes the check meaningful: the headers are then absent because they were
    // left out, not because there was nothing to send.
    signIn();
    ASSERT_TRUE(call<AuthToken>("POST", Endpoint::authToken,
                                    nlohmann::json{{"authorization_code", backend_->issueAuthorizationCode()}}).has_value());
    secrets_.push_back(backend_->currentAccessToken());
    // Reads the "version" object and keeps nothing of it, since this test looks at the request and
    // not at the reply.
    struct Version {
        static Version decode(const nlohmann::json& json) {
            decoding::object(json, "version");
            return {};
        }
        static std::span<const std::string_view> jsonKeys() { return {}; }
    };
    ASSERT_TRUE(call<HttpResponseModel<Version>>("GET", Endpoint::CheckUpdateMac).has_value());
    ASSERT_TRUE(call<OptionalReply>("GET", Endpoint::DownloadRemoteConfig).has_value());
    for (const char* path : {"/auth/token", "/KorvexVPN/app/latest/version/mac", "/mac-2.0/assets/v1/remoteconfig"}) {
        SCOPED_TRACE(path);
        const auto sent = backend_->received(path);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_FALSE(sent[0].header("Authorization").has_value());
        EXPECT_FALSE(sent[0].header("Token").has_value());
    }
    // Content-Type is checked for the version check alone; the loop makes no claim about it for
    // the other two paths.
    EXPECT_FALSE(backend_->received("/KorvexVPN/app/latest/version/mac")[0].header("Content-Type").has_value());
}

// Follows one whole recovery: the old bearer gets a 401, one refresh fetches a new set, and the
// same request goes out again with the new bearer. The caller sees only the final success.
TEST_F(AccessTokenInterceptorTest, A401RefreshesOnceAndRetriesWithTheNewBearer) {
    const auto old = signIn();
    backend_->script("/user/portforwarding/v3", {status401()});
    auto reply = call<OptionalReply>("GET", Endpoint::PortForwarding);
    ASSERT_TRUE(reply.has_value()) << reply.error().localizedDescription();

    const auto fresh = backend_->currentAccessToken();
    secrets_.push_back(fresh);
    secrets_.push_back(AppManager::shared().obn_refreshToken());
    ASSERT_NE(fresh, old.accessToken);
    const auto sent = backend_->received("/user/portforwarding/v3");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + old.accessToken);
    EXPECT_EQ(sent[1].header("Authorization"), "Bearer " + fresh);

    const auto refresh = backend_->received("/refresh/token");
    ASSERT_EQ(refresh.size(), 1u);
    // Compares parsed JSON, so the order of the keys in the body does not matter.
    EXPECT_EQ(nlohmann::json::parse(refresh[0].body),
              (nlohmann::json{{"refresh_token", old.refreshToken}, {"realm", "KorvexVPN"}}));
    EXPECT_FALSE(refresh[0].header("Authorization").has_value());
    EXPECT_FALSE(refresh[0].header("Token").has_value());

    // The new token has to reach both memory and the keychain, and its storage time the defaults,
    // because the refresh deadline is reckoned from that time.
    EXPECT_EQ(AppManager::shared().obn_accessToken(), fresh);
    EXPECT_EQ(keychain::Keychain("AppPreferences").get("QA_API_dialer-api/user").value(), fresh);
    const auto storedAt = defaults_->date("access_token_created_at");
    ASSERT_TRUE(storedAt.has_value());
    EXPECT_NEAR(storedAt->secondsSince1970, foundation::Date::now().secondsSince1970, 60);
    EXPECT_EQ(profileUpdates(), 1);
    EXPECT_EQ(logouts_, 0);
}

// Shows the retry limit: the first send and three retries make four requests. The first three 401s
// each cause a refresh, and the fourth is handed to the caller as an error. Each refresh succeeds
// and so posts its own profile update.
TEST_F(AccessTokenInterceptorTest, FourConsecutive401sRefreshThreeTimesThenFail) {
    signIn();
    backend_->script("/user/dedicatedipdetail/v3", {status401(), status401(), status401(), status401()});
    auto reply = call<OptionalReply>("GET", Endpoint::DedicatedIp);
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().domain, ApiErrorDomain);
    EXPECT_EQ(backend_->received("/user/dedicatedipdetail/v3").size(), 4u);
    EXPECT_EQ(backend_->refreshCount(), 3u);
    EXPECT_EQ(profileUpdates(), 3);
    secrets_.push_back(backend_->currentAccessToken());
    secrets_.push_back(AppManager::shared().obn_refreshToken());
}

// Without a storage time no deadline can be worked out, so that case is handled like an expired
// one: one logout, no refresh, and the request fails.
TEST_F(AccessTokenInterceptorTest, ExpiredOrUnknownRefreshDeadlineRunsTheLogoutInsteadOfRefreshing) {
    struct Case {
        const char* name;
        std::optional<foundation::Date> createdAt;
    };
    for (const auto& [name, createdAt] :
         {Case{"expired", foundation::Date{foundation::Date::now().secondsSince1970 - 2592000 - 10}},
          Case{"no storage time", std::nullopt}}) {
        SCOPED_TRACE(name);
        // Both cases share one fixture, so the counter is reset and the 401 scripted anew for
        // each.
        logouts_ = 0;
        signIn(createdAt);
        backend_->script("/user/portforwarding/v3", {status401()});
        const auto before = backend_->refreshCount();
        auto reply = call<OptionalReply>("GET", Endpoint::PortForwarding);
        ASSERT_FALSE(reply.has_value());
        EXPECT_EQ(logouts_, 1);
        EXPECT_EQ(backend_->refreshCount(), before);
        EXPECT_TRUE(backend_->received("/refresh/token").empty());
    }
}

TEST_F(AccessTokenInterceptorTest, ConcurrentUnauthorizedRequestsShareOneRefresh) {
    signIn();
    // The new set is issued up front and the scripted reply delivers it, so the retries carry a
    // bearer that the backend already knows.
    auto refresh = backend_->tokenReply(backend_->issueTokens());
    // Holds the refresh open long enough for the second 401 to arrive while it is still running;
    // with an instant reply the two requests might never overlap.
    refresh.delay = 300ms;
    backend_->script("/refresh/token", {refresh});
    secrets_.push_back(backend_->currentAccessToken());

    const auto results = twoAtOnce();
    ASSERT_EQ(results.size(), 2u);
    for (const auto& result : results) EXPECT_TRUE(result.has_value());
    EXPECT_EQ(backend_->received("/refresh/token").size(), 1u);
    EXPECT_EQ(profileUpdates(), 1);
}

// A refresh can answer 200 and still be useless. When its code cannot be decrypted, the old access
// token must stay in place, no profile update is posted, and the caller gets the error of the
// original 401.
TEST_F(AccessTokenInterceptorTest, UndecryptableRefreshLeavesTheTokensAndFailsWithThe401) {
    const auto tokens = signIn();
    backend_->script("/user/portforwarding/v3", {status401()});
    backend_->script("/refresh/token", {LocalBackend::json(200, LocalBackend::envelope(200, "OK", nlohmann::json{{"code", "bm90IGEgdG9rZW4="}}))});
    auto reply = call<OptionalReply>("GET", Endpoint::PortForwarding);
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().code, 1);  // the client's refusal of the 401
    EXPECT_EQ(AppManager::shared().obn_accessToken(), tokens.accessToken);
    EXPECT_EQ(profileUpdates(), 0);
}

// A backend that no longer knows the refresh token (the demo run's backend started afresh)
// refuses it: the session ends, once for requests that wait on the same refresh, and the
// requests fail with their own 401. A refresh route that fails otherwise ends nothing.
TEST_F(AccessTokenInterceptorTest, ARefusedRefreshTokenEndsTheSessionOnce) {
    struct Case {
        const char* name;
        support::ScriptedResponse refresh;
        // How often the session is expected to end: once when the refresh token is refused, not at
        // all when the server merely fails.
        int refusals;
    };
    for (const auto& c : {Case{"unknown token", status401(), 1},
                          Case{"bad request", LocalBackend::json(400, nlohmann::json{{"error", "invalid_grant"}}), 1},
                          Case{"server error", LocalBackend::json(503, nlohmann::json::object()), 0}}) {
        SCOPED_TRACE(c.name);
        refusals_ = 0;
        logouts_ = 0;
        const auto tokens = signIn();
        auto refresh = c.refresh;
        // Keeps both requests waiting on the same refresh, so a count of one shows that the
        // refusal was shared.
        refresh.delay = 200ms;
        backend_->script("/refresh/token", {refresh});
        const auto results = twoAtOnce();
        ASSERT_EQ(results.size(), 2u);
        for (const auto& result : results) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().code, 1) << "the request's own 401";
        }
        EXPECT_EQ(refusals_, c.refusals) << "one refused refresh ends the session once";
        // A refusal is reported apart from the logout that an expired deadline runs, so this
        // counter must not move.
        EXPECT_EQ(logouts_, 0);
        EXPECT_EQ(AppManager::shared().obn_accessToken(), tokens.accessToken) << "the app's logout clears them";
    }
}

// Each path fails only once, so a retry would reach the ordinary route and succeed. The two failed
// calls therefore also show that nothing was sent again.
TEST_F(AccessTokenInterceptorTest, ForbiddenAndServerErrorsAreNeverRefreshed) {
    signIn();
    backend_->script("/user/portforwarding/v3", {LocalBackend::json(403, LocalBackend::envelope(403, "no"))});
    backend_->script("/user/dedicatedipdetail/v3", {LocalBackend::json(500, nlohmann::json::object())});
    EXPECT_FALSE(call<OptionalReply>("GET", Endpoint::PortForwarding).has_value());
    EXPECT_FALSE(call<OptionalReply>("GET", Endpoint::DedicatedIp).has_value());
    EXPECT_TRUE(backend_->received("/refresh/token").empty());
}

// The demo run's backend keeps its tokens in a file of the user's: a backend started later
// on the same file accepts the bearer and the refresh tokens the earlier one issued.
TEST(LocalBackendStateTest, TheTokensOutliveARestartOfTheBackend) {
    // The process id keeps parallel runs apart, and the removal below clears what an earlier run
    // with the same id may have left.
    const auto folder = std::filesystem::temp_directory_path() / ("kvx-backend-state-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const auto file = folder / "state.json";
    // All four backends get the same keys, so they differ only in the state they load.
    const auto keys = makeBackendKeys();
    support::IssuedTokens issued;
    {
        // The inner scope destroys this backend before the next one opens the file, as a restart
        // would.
        LocalBackend first(testPki().server(), keys);
        first.keepStateIn(file);
        issued = first.issueTokens();
    }
    ASSERT_TRUE(std::filesystem::exists(file));
    // Only the owner may read or write the file, because it holds usable tokens.
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    LocalBackend later(testPki().server(), keys);
    EXPECT_TRUE(later.currentAccessToken().empty()) << "nothing without the file";
    later.keepStateIn(file);
    EXPECT_EQ(later.currentAccessToken(), issued.accessToken);
    const auto again = later.issueTokens();
    // The backend named later is still alive here, so the file must be written when tokens are
    // issued and not just on destruction.
    LocalBackend third(testPki().server(), keys);
    third.keepStateIn(file);
    EXPECT_EQ(third.currentAccessToken(), again.accessToken) << "the newest set is kept";
    // A file that is not the backend's own is ignored, never fatal.
    std::ofstream(folder / "broken.json") << "{not json";
    // The temporary stream above is closed at the end of its statement, so the broken text is on
    // disk before this backend reads it.
    LocalBackend fourth(testPki().server(), keys);
    fourth.keepStateIn(folder / "broken.json");
    EXPECT_TRUE(fourth.currentAccessToken().empty());
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace korvex::testing
