/*
 * Checks how a request moves to another host pair when the gateway answers 502, from the list that
 * rotates the pairs up to the whole client. The list tests work on plain values with settings held
 * in memory, while the client tests send real requests to the local backend and read the Host
 * header to see which name was tried. The list and the active domain live in shared state, so they
 * are set before the request goes out. The encryption test covers the length rules for key and
 * initial vector.
 */
#include "api/DomainFronting.h"

#include "ApiFixture.h"
#include "foundation/AppPreferences.h"

namespace korvex::testing {
namespace {

using support::LocalBackend;

// Stands in for the stored preferences. The field is public so that a test can read which pair the
// list made active.
class MemorySettings final : public ActiveDomainSettings {
public:
    explicit MemorySettings(Domain fallback) : active(std::move(fallback)) {}
    Domain activeDomain() const override { return active; }
    void setActiveDomain(const Domain& domain) override { active = domain; }
    Domain active;
};

// With two pairs the sequence is api-a, api-b, nothing, and then api-a again.
TEST(BaseURL, TwoPairsRotateThenAnswerNoneOnceAndStartOver) {
    BaseURL list({{"auth-a", "api-a"}, {"auth-b", "api-b"}});
    MemorySettings settings({"auth-0", "api-0"});
    const std::string original = "https://api-0/user/profile?x=api-0";

    auto first = list.nextURL(original, settings);
    ASSERT_TRUE(first.has_value());
    // The host is replaced wherever it occurs in the URL, in the query value as well as in the
    // authority.
    EXPECT_EQ(*first, "https://api-a/user/profile?x=api-a");
    EXPECT_EQ(settings.active, (Domain{"auth-a", "api-a"}));

    auto second = list.nextURL(*first, settings);
    EXPECT_EQ(second, "https://api-b/user/profile?x=api-b");
    // Running past the last pair answers nothing once and puts the pointer back to 0, so a later
    // request can walk the list again.
    EXPECT_EQ(list.nextURL(*second, settings), std::nullopt);
    EXPECT_EQ(list.currentUrlPointer(), 0);
    // The URL holds no host of the list and comes back unchanged, yet the call still counts as a
    // step and makes the first pair active.
    EXPECT_EQ(list.nextURL("https://elsewhere/path", settings), "https://elsewhere/path");
    EXPECT_EQ(settings.active, (Domain{"auth-a", "api-a"}));
}

TEST(BaseURL, DecodingNeedsEveryHostAndStripsSchemeAndSlashes) {
    auto list = BaseURL::decode(nlohmann::json::parse(
        R"({"baseUrls":[{"authTokenUrl":"https://auth.example/","servicesUrl":"https://api.example/"}]})"));
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(list->baseUrls()[0], (Domain{"auth.example", "api.example"}));
    // One entry without servicesUrl is enough to reject the document; no partial list comes back.
    EXPECT_FALSE(BaseURL::decode(nlohmann::json::parse(R"({"baseUrls":[{"authTokenUrl":"a"}]})")).has_value());
    EXPECT_FALSE(BaseURL::decode(nlohmann::json::parse(R"({"hosts":[]})")).has_value());
    // Encoding writes the bare hosts, so the scheme and slash removed while decoding do not
    // return.
    EXPECT_EQ(list->encode(), nlohmann::json::parse(R"({"baseUrls":[{"authTokenUrl":"auth.example","servicesUrl":"api.example"}]})"));
}

TEST(Encryption, LengthRulesNameTheFirstFailure) {
    foundation::LogCapture log;
    // Key and vector are both too short here, but only the key is logged because it is checked
    // first. The next call has a 16-character key and a 15-character vector, which gives the
    // second log line.
    EXPECT_FALSE(Encryption::make("QwErTy", "QwErTy").has_value());
    EXPECT_FALSE(Encryption::make("0123456789abcdef", "0123456789abcde").has_value());
    EXPECT_TRUE(Encryption::make("0123456789abcdef", "fedcba9876543210").has_value());
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"\"Error: Failed to set a key.\"",
                                                     "\"Error: Failed to set an initial vector.\""}));
}

class HostFallbackTest : public ApiFixture {};

TEST_F(HostFallbackTest, BadGatewayWalksBothPairsWithOneCompletionAndOneEvent) {
    signIn();
    const auto port = std::to_string(backend_->server().port());
    // The pair in use is the gateway; two further names for the same loopback
    // server follow, told apart by the Host header.
    AppPreferences::makeStandard().setActiveDomain(Domain{"auth-0", backend_->host()});
    DomainFronting::shared().setDomainData(BaseURL({{"auth-a", "localhost:" + port}, {"auth-b", "127.0.0.1:" + port}}));
    const auto bad = LocalBackend::json(502, nlohmann::json::object());
    // One 502 for the gateway and one for each of the two pairs. None may be left over at the end.
    backend_->script("/user/portforwarding/v3", {bad, bad, bad});

    int completions = 0;
    std::optional<foundation::Expected<OptionalReply>> result;
    networking_->get<OptionalReply>(Endpoint::PortForwarding, std::nullopt, std::nullopt,
                                    [&](foundation::Expected<OptionalReply> value) {
                                        ++completions;
                                        result = std::move(value);
                                    });
    ASSERT_TRUE(loop_->runUntil([&] { return result.has_value(); }, 20s));
    // The loop is drained after the first completion so that a second one would still be counted.
    loop_->runUntilIdle();

    EXPECT_EQ(completions, 1);
    ASSERT_FALSE(result->has_value());
    EXPECT_EQ(events_.size(), 1u);
    const auto sent = backend_->received("/user/portforwarding/v3");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].header("Host"), backend_->host());
    EXPECT_EQ(sent[1].header("Host"), "localhost:" + port);
    EXPECT_EQ(sent[2].header("Host"), "127.0.0.1:" + port);
    // Fallback hosts are not the gateway: no bearer goes there.
    EXPECT_TRUE(sent[0].header("Authorization").has_value());
    EXPECT_FALSE(sent[1].header("Authorization").has_value());
    EXPECT_EQ(backend_->scriptedLeft("/user/portforwarding/v3"), 0u);
    // The last pair tried stays active even though it failed too.
    EXPECT_EQ(AppPreferences::makeStandard().activeDomain(), (Domain{"auth-b", "127.0.0.1:" + port}));
}

TEST_F(HostFallbackTest, WithoutAListNoOtherHostIsTried) {
    signIn();
    // A single 502 is scripted, and with no list in place it is passed to the caller after one
    // request.
    backend_->script("/user/portforwarding/v3", {LocalBackend::json(502, nlohmann::json::object())});
    EXPECT_FALSE(call<OptionalReply>("GET", Endpoint::PortForwarding).has_value());
    EXPECT_EQ(backend_->received("/user/portforwarding/v3").size(), 1u);
}

}  // namespace
}  // namespace korvex::testing
