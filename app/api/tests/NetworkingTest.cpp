/*
 * Checks what the client puts on the wire for different routes, and that replies decode into the
 * expected types. A test usually scripts a reply or relies on the backend's own, sends one request
 * through the fixture and then examines the recorded request. The route decides whether the
 * default parameters are added, whether parameters go into the query or a JSON body, and which
 * host is addressed. Parameters given by the caller take precedence over defaults of the same
 * name.
 */
#include "api/Networking.h"

#include <set>

#include "ApiFixture.h"
#include "api/AuthToken.h"
#include "api/HttpResponseModel.h"

namespace korvex::testing {
namespace {

using Recorded = support::RecordedRequest;

// The set folds repeated keys into one, so it shows which names were sent but not how often. A
// check on the number of parameters has to go with it.
std::set<std::string> names(const Recorded& request) {
    std::set<std::string> keys;
    for (const auto& [key, value] : request.params) keys.insert(key);
    return keys;
}

class NetworkingTest : public ApiFixture {};

TEST_F(NetworkingTest, PasswordGetCarriesDefaultsAndCallerItemsInTheQueryOnly) {
    signIn();
    // The reply wraps the password in a "body" object, which HttpResponseModel unwraps before the
    // inner type is decoded.
    backend_->script("/vpn/account/password", {support::LocalBackend::json(200, {{"body", {{"password", "c2VjcmV0"}}}})});
    auto reply = call<HttpResponseModel<PasswordReply>>("GET", Endpoint::Password,
                                                        nlohmann::json{{"username", "alice"}, {"device_type", "mac"}});
    ASSERT_TRUE(reply.has_value()) << reply.error().localizedDescription();
    EXPECT_EQ(reply->body.password, "c2VjcmV0");

    const auto sent = backend_->received("/vpn/account/password");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_TRUE(sent[0].body.empty());
    // Seven entries for seven names means that nothing was sent twice, although device_type comes
    // from the caller as well as from the defaults.
    EXPECT_EQ(sent[0].params.size(), 7u);
    EXPECT_EQ(names(sent[0]), (std::set<std::string>{"device_type", "username", "device_id", "app_version",
                                                      "release_type", "device_model", "locale"}));
    const std::multimap<std::string, std::string> expected{
        {"app_version", "2.4.1"}, {"device_id", std::string(platformUUID)}, {"device_model", "TestBook1,1"},
        {"device_type", "mac"},   {"locale", "de"},                         {"release_type", "beta"},
        {"username", "alice"}};
    EXPECT_EQ(sent[0].params, expected);
}

TEST_F(NetworkingTest, CallerParametersWinAndNumbersTravelAsText) {
    signIn();
    backend_->script("/user/portforwarding/v3",
                     {support::LocalBackend::json(200, support::LocalBackend::envelope(200, "OK", nlohmann::json::object()))});
    auto reply = call<OptionalReply>("GET", Endpoint::PortForwarding,
                                     nlohmann::json{{"release_type", "stable"}, {"page", 2}, {"all", true}});
    ASSERT_TRUE(reply.has_value()) << reply.error().localizedDescription();
    const auto sent = backend_->received("/user/portforwarding/v3");
    ASSERT_EQ(sent.size(), 1u);
    // The default release type is beta, and the caller's value replaces it instead of being added
    // beside it.
    EXPECT_EQ(sent[0].params.find("release_type")->second, "stable");
    // Query values are text, so the number 2 arrives as "2" and the boolean as "true".
    EXPECT_EQ(sent[0].params.find("page")->second, "2");
    EXPECT_EQ(sent[0].params.find("all")->second, "true");
    EXPECT_EQ(sent[0].params.count("device_id"), 1u);
}

TEST_F(NetworkingTest, VersionCheckGoesWithoutQuery) {
    struct Version {
        std::string version;
        static Version decode(const nlohmann::json& json) { return {decoding::required<std::string>(json, "version")}; }
        // The span points into a static array, so it remains valid after the function has
        // returned.
        static std::span<const std::string_view> jsonKeys() {
            static constexpr std::array<std::string_view, 1> keys{"version"};
            return keys;
        }
    };
    // A parameter is passed on purpose: this route drops it, and the query must be empty even so.
    // No sign-in is needed beforehand.
    auto reply = call<HttpResponseModel<Version>>("GET", Endpoint::CheckUpdateMac, nlohmann::json{{"username", "bob"}});
    ASSERT_TRUE(reply.has_value()) << reply.error().localizedDescription();
    EXPECT_EQ(reply->body.version, "1.0.0");
    const auto sent = backend_->received("/KorvexVPN/app/latest/version/mac");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].query.empty());
}

TEST_F(NetworkingTest, TokenExchangePostsOneJsonBodyWithoutQuery) {
    // The code comes from the backend itself, since the exchange is answered there without a
    // scripted reply.
    const auto code = backend_->issueAuthorizationCode();
    auto reply = call<AuthToken>("POST", Endpoint::authToken,
                                 nlohmann::json{{"authorization_code", code}, {"realm", "KorvexVPN"}, {"locale", "fr"}});
    ASSERT_TRUE(reply.has_value()) << reply.error().localizedDescription();
    ASSERT_TRUE(reply->code.has_value());
    secrets_.push_back(*reply->code);
    // The reply carries the tokens encrypted. Decrypting with the fixture's key and vector must
    // give the very access token the backend now holds.
    auto set = reply->decrypt({keys_.aesKeyHex, keys_.aesIvHex});
    ASSERT_TRUE(set.has_value());
    EXPECT_EQ(set->accessToken, backend_->currentAccessToken());
    secrets_.push_back(*set->accessToken);
    secrets_.push_back(*set->refreshToken);

    const auto sent = backend_->received("/auth/token");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_TRUE(sent[0].query.empty());
    const auto body = nlohmann::json::parse(sent[0].body);
    const nlohmann::json expected{{"device_type", "mac"}, {"device_id", platformUUID}, {"app_version", "2.4.1"},
                                  {"release_type", "beta"}, {"device_model", "TestBook1,1"}, {"locale", "fr"},
                                  {"authorization_code", code}, {"realm", "KorvexVPN"}};
    // JSON objects compare without regard to key order, but an extra or missing key fails. The
    // locale is the caller's "fr", not the default "de".
    EXPECT_EQ(body, expected);
}

TEST_F(NetworkingTest, AssetAndRemoteConfigurationRoutesCarryOnlyTheCallersParameters) {
    auto reply = call<OptionalReply>("GET", Endpoint::DownloadRemoteConfig, nlohmann::json{{"flavour", "demo"}});
    ASSERT_TRUE(reply.has_value()) << reply.error().localizedDescription();
    const auto sent = backend_->received("/mac-2.0/assets/v1/remoteconfig");
    ASSERT_EQ(sent.size(), 1u);
    // Comparing the whole map shows that no default was added on this route.
    EXPECT_EQ(sent[0].params, (std::multimap<std::string, std::string>{{"flavour", "demo"}}));
    EXPECT_EQ(sent[0].header("Host"), networking_->configuration().remoteConfigurationHost);
}

TEST_F(NetworkingTest, RoutesOfTheTableKeepTheirFamiliesAndScopes) {
    EXPECT_EQ(path(Endpoint::UserInfo1), "/user/profile");
    EXPECT_EQ(host(Endpoint::UserInfo1), Host::FusionAuth);
    EXPECT_EQ(host(Endpoint::Profile), Host::DialerGateway);
    EXPECT_EQ(rawValue(scope(Endpoint::authToken)), "");
    EXPECT_FALSE(usesDefaultParameters(Endpoint::DownloadUpdate));
    EXPECT_TRUE(usesDefaultParameters(Endpoint::Password));
    // The URL is the host followed directly by the path, so a route without the leading slash
    // would run into the host name.
    for (auto route : allEndpoints()) EXPECT_TRUE(path(route).starts_with("/"));
    EXPECT_EQ(networking_->url(Endpoint::Password), "https://" + backend_->host() + "/vpn/account/password");
    EXPECT_EQ(networking_->url(Endpoint::DownloadUpdate),
              "https://" + networking_->configuration().assetBucketHost + "/apps/mac/KorvexVPN.pkg");
}

}  // namespace
}  // namespace korvex::testing
