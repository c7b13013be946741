/*
 * Checks how HTTP status, reply body and route family together decide between a decoded value and
 * an ApiErrorDomain error, and what a call leaves in the events and the log. A table of replies is
 * scripted onto the loopback backend row by row and run through the typed call. Further tests
 * cover the response-time event, the trace lines, the user texts and a connection that cannot be
 * made.
 */
#include "ApiFixture.h"
#include "api/ApiError.h"
#include "api/HttpResponseModel.h"
#include "net/HttpError.h"

namespace korvex::testing {
namespace {

using support::LocalBackend;

// One scripted reply with its expected outcome. With no code the call must succeed, and
// description and the cause fields go unread. With a code but no causeCode, the error must carry
// no underlying error at all.
struct ReplyCase {
    const char* name;
    Endpoint route;  // PortForwarding: envelope; Password: bare
    int status;
    std::string body;
    bool required;  // decode as the type with a required member
    std::optional<std::int64_t> code;  // none: success
    std::string description;
    std::optional<std::int64_t> causeCode;
    // Compared only when causeCode is set, so the default lets the other rows leave it out.
    std::string causeDomain{};
};

// Leaves the header object open: rest starts with the code's digits and must close the header
// itself, while the brace added at the end closes the envelope. For example,
// env("200},\"body\":{}") gives {"header":{"response_code":200},"body":{}}.
std::string env(std::string_view rest) { return "{\"header\":{\"response_code\":" + std::string(rest) + "}"; }

// Ends in an open parenthesis, so each use appends the code and the closing one, as in "-1)".
const std::string somethingWrong = "Something went wrong. Please try again later or contact support. (";

// The rows also fix which failure wins. A null body gives 4864 even when the header carries 1046,
// so the decoding error hides the backend's code. With an empty object as body, 1046 and its
// message come through although the required member is absent.
std::vector<ReplyCase> replyCases() {
    // An empty body object gives -1 for the type with a required member and success for the
    // all-optional one, while a password of the wrong kind gives 4864 instead of -1. A 400 still
    // has its envelope read, hence 422 and "Bad input", but a 500 ignores the envelope's message
    // and yields code 1. On the bare route the same empty body object gives 4865, not -1.
    return {
        {"envelope with body", Endpoint::PortForwarding, 200, env("200,\"message\":\"OK\"},\"body\":{\"password\":\"x\"}"), true,
         std::nullopt, "", std::nullopt},
        {"200 without body", Endpoint::PortForwarding, 200, env("200,\"message\":\"OK\"}"), true, -1,
         somethingWrong + "-1)", -1, "KorvexVPNError"},
        {"empty body, required member", Endpoint::PortForwarding, 200, env("200,\"message\":\"OK\"},\"body\":{}"), true,
         -1, somethingWrong + "-1)", -1, "KorvexVPNError"},
        {"empty body, all optional", Endpoint::PortForwarding, 200, env("200,\"message\":\"OK\"},\"body\":{}"), false,
         std::nullopt, "", std::nullopt},
        {"null body", Endpoint::PortForwarding, 200, env("200,\"message\":\"OK\"},\"body\":null"), false, 4864,
         somethingWrong + "4864)", 4864, "NSCocoaErrorDomain"},
        {"null body with error code", Endpoint::PortForwarding, 200, env("1046,\"message\":\"move\"},\"body\":null"),
         false, 4864, somethingWrong + "4864)", 4864, "NSCocoaErrorDomain"},
        {"backend error code", Endpoint::PortForwarding, 200, env("1046,\"message\":\"Please move to e-mail\"},\"body\":{}"),
         true, 1046, "Please move to e-mail", std::nullopt},
        {"body holding a key of the type, wrong kind", Endpoint::PortForwarding, 200,
         env("200,\"message\":\"OK\"},\"body\":{\"password\":7}"), true, 4864, somethingWrong + "4864)", 4864,
         "NSCocoaErrorDomain"},
        {"header without message", Endpoint::PortForwarding, 200, env("200},\"body\":{}"), false, 4865,
         somethingWrong + "4865)", 4865, "NSCocoaErrorDomain"},
        {"400 with envelope error", Endpoint::PortForwarding, 400, env("422,\"message\":\"Bad input\"}"), true, 422,
         "Bad input", std::nullopt},
        {"400 empty body", Endpoint::PortForwarding, 400, "", true, 4864, somethingWrong + "4864)", 4864,
         "NSCocoaErrorDomain"},
        {"500", Endpoint::PortForwarding, 500, env("500,\"message\":\"down\"}"), true, 1, somethingWrong + "1)", 1,
         std::string(net::HttpClientErrorDomain)},
        {"bare success", Endpoint::Password, 200, "{\"body\":{\"password\":\"x\"}}", true, std::nullopt, "",
         std::nullopt},
        {"bare 400 without body member", Endpoint::Password, 400, "{\"error\":\"bad\"}", true, 4865,
         somethingWrong + "4865)", 4865, "NSCocoaErrorDomain"},
        {"bare reply in an envelope", Endpoint::Password, 200, env("200,\"message\":\"OK\"},\"body\":{}"), true, 4865,
         somethingWrong + "4865)", 4865, "NSCocoaErrorDomain"},
    };
}

support::ScriptedResponse ScriptedResponseFor(const ReplyCase& c) {
    return support::ScriptedResponse{.status = c.status, .body = c.body};
}

class ReplyHandlingTest : public ApiFixture {
protected:
    // Drops the decoded value so that both reply types share one return type. The Password route
    // has no header, so its body member is decoded through HttpResponseModel, while the enveloped
    // route is asked for T directly.
    template <class T>
    foundation::Expected<void> run(const ReplyCase& c) {
        if (c.route == Endpoint::Password) {
            auto result = call<HttpResponseModel<T>>("GET", c.route);
            if (!result) return foundation::fail(result.error());
            return {};
        }
        auto result = call<T>("GET", c.route);
        if (!result) return foundation::fail(result.error());
        return {};
    }
};

TEST_F(ReplyHandlingTest, StatusBodyAndFamilyGiveTheValueOrTheCodedError) {
    signIn();
    for (const auto& c : replyCases()) {
        SCOPED_TRACE(c.name);
        // The reply is scripted anew for each row, just before the call that uses it, because many
        // rows share one path.
        backend_->script(std::string(path(c.route)), {ScriptedResponseFor(c)});
        auto result = c.required ? run<PasswordReply>(c) : run<OptionalReply>(c);
        if (!c.code) {
            EXPECT_TRUE(result.has_value()) << result.error().localizedDescription();
            continue;
        }
        // Stops the whole test at a row that wrongly succeeds, since the lines below read an error
        // that would not be there.
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().domain, ApiErrorDomain);
        EXPECT_EQ(result.error().code, *c.code);
        EXPECT_EQ(result.error().localizedDescription(), c.description);
        if (!c.causeCode) {
            EXPECT_EQ(result.error().underlying, nullptr);
            continue;
        }
        ASSERT_NE(result.error().underlying, nullptr);
        EXPECT_EQ(result.error().underlying->code, *c.causeCode);
        EXPECT_EQ(result.error().underlying->domain, c.causeDomain);
        // In this table -1 marks a reply whose body is absent or lacks the required member, and
        // its cause has a fixed text of its own.
        if (*c.causeCode == -1) {
            EXPECT_EQ(result.error().underlying->localizedDescription(), ApiBodyMissingDescription);
        }
    }
}

TEST_F(ReplyHandlingTest, EveryCompletionIsFollowedByOneResponseTimeEvent) {
    signIn();
    backend_->script("/user/portforwarding/v3", {LocalBackend::json(500, nlohmann::json::object())});
    // Starts at -1 so that the 0 expected below proves the completion ran and saw no event, rather
    // than never having run.
    int eventsAtCompletion = -1;
    bool done = false;
    networking_->get<OptionalReply>(Endpoint::PortForwarding, std::nullopt, std::nullopt,
                                    [&](foundation::Expected<OptionalReply>) {
                                        eventsAtCompletion = static_cast<int>(events_.size());
                                        done = true;
                                    });
    // The completion writes to locals by reference, so the test must not go on before it has run.
    ASSERT_TRUE(loop_->runUntil([&] { return done; }, 20s));
    EXPECT_EQ(eventsAtCompletion, 0);
    // None at completion and exactly one after the loop returns pins the order: the caller hears
    // first, then the event is tracked.
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].event, ApiResponseTimeEvent);
    EXPECT_EQ(events_[0].properties.at("host"), foundation::Value(backend_->host()));
    EXPECT_EQ(events_[0].properties.at("path"), foundation::Value("/user/portforwarding/v3"));
    ASSERT_TRUE(events_[0].properties.at("response_time").toReal().has_value());
    EXPECT_GE(*events_[0].properties.at("response_time").toReal(), 0.0);
    // A refused status writes no trace line for the reply.
    for (const auto& line : log_.lines()) EXPECT_EQ(line.find("Response of"), std::string::npos) << line;
}

TEST_F(ReplyHandlingTest, TraceLinesNameRouteStatusAndLengthButNeverTheBody) {
    const auto tokens = signIn();
    backend_->script("/vpn/account/password", {LocalBackend::json(200, {{"body", {{"password", "UGFzc3dvcmQ="}}}})});
    secrets_.push_back("UGFzc3dvcmQ=");
    secrets_.push_back(backend_->account().email);
    ASSERT_TRUE(call<HttpResponseModel<PasswordReply>>("GET", Endpoint::Password).has_value());
    // Only the trace line of this call matters, so decode checks that email is present and keeps
    // nothing of the profile.
    struct Profile {
        static Profile decode(const nlohmann::json& json) {
            decoding::required<std::string>(json, "email");
            return {};
        }
        // The array is static because the returned span merely points at it and would dangle with
        // a local one.
        static std::span<const std::string_view> jsonKeys() {
            static constexpr std::array<std::string_view, 1> keys{"email"};
            return keys;
        }
    };
    ASSERT_TRUE(call<HttpResponseModel<Profile>>("GET", Endpoint::UserInfo1).has_value());
    // At the debug level, never on standard output.
    EXPECT_TRUE(log_.contains("[api:networking] debug: Response of Optional(\"account\"): status 200"));
    // The expected label is a single word, "account" for the password route and "user" here, not
    // the full path.
    EXPECT_TRUE(log_.contains("[api:networking] debug: Response of Optional(\"user\"): status 200"));
}

TEST_F(ReplyHandlingTest, UserTextsFollowTheCode) {
    EXPECT_EQ(errorMessage(-1009), "The Internet connection appears to be offline. (-1009)");
    EXPECT_EQ(errorMessage(-1001), "We were unable to complete your request. Please try again. (-1001)");
    // Codes without a text of their own, 0 and -42 here, fall back to the general sentence, with
    // the code still shown in parentheses.
    EXPECT_EQ(errorMessage(0), somethingWrong + "0)");
    EXPECT_EQ(errorMessage(-42), somethingWrong + "-42)");

    // Builds a chain of three, outer 8 over inner 9 over offline -1009. The inner error gets its
    // cause before it is attached to the outer one, so the chain is complete when underlyingError
    // walks it.
    foundation::Error offline(std::string(net::URLErrorDomain), -1009, "offline");
    foundation::Error inner(std::string(net::HttpClientErrorDomain), 9, "inner");
    inner.withUnderlying(offline);
    foundation::Error outer(std::string(net::HttpClientErrorDomain), 8, "outer");
    outer.withUnderlying(inner);
    // The deepest error is returned, not the direct cause with code 9.
    EXPECT_EQ(underlyingError(outer), offline);
    // Wrapping keeps the code -1009 but replaces the text "offline" with the user text for that
    // code. The original stays reachable as the underlying error.
    const auto wrapped = wrapError(underlyingError(outer));
    EXPECT_EQ(wrapped.code, -1009);
    EXPECT_EQ(wrapped.localizedDescription(), errorMessage(-1009));
    ASSERT_NE(wrapped.underlying, nullptr);
    EXPECT_EQ(*wrapped.underlying, offline);
}

TEST_F(ReplyHandlingTest, AnUnreachableBackendFailsWithTheTransferErrorsCode) {
    auto configuration = this->configuration();
    // Port 1 on the loopback address stands for a host that does not answer, so the failure comes
    // from the transfer and no HTTP status is involved.
    configuration.apiGatewayHost = "127.0.0.1:1";
    networking_ = makeNetworking(configuration);
    auto result = call<OptionalReply>("GET", Endpoint::PortForwarding);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().domain, ApiErrorDomain);
    ASSERT_NE(result.error().underlying, nullptr);
    EXPECT_EQ(result.error().underlying->domain, net::URLErrorDomain);
    // Compared with the cause's code instead of a fixed number, so the test holds whichever
    // transfer error the system reports.
    EXPECT_EQ(result.error().code, result.error().underlying->code);
    EXPECT_EQ(result.error().localizedDescription(), errorMessage(result.error().code));
}

}  // namespace
}  // namespace korvex::testing
