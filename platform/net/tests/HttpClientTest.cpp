/*
 * Exercises the HTTP client end to end over real TLS connections to loopback servers: what goes on
 * the wire, which queue the completion runs on, whom the client trusts, and how cancelling,
 * timeouts, failures and retries end a request. Most tests script a route, call the fixture's
 * send(), which pumps the main loop until the reply is in, and then compare the response with the
 * requests the server recorded. Tests about the timing or number of completions call
 * client_->send() themselves and pump the loop by hand.
 */
#include "net/HttpClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "HttpFixture.h"
#include "net/HttpError.h"

namespace net::testing {
namespace {

using support::RecordedRequest;
using support::ScriptedResponse;

using HttpClientTest = HttpFixture;

TEST_F(HttpClientTest, GetCarriesQueryAndHeadersAndReturnsTheReply) {
    server_->route("GET", "/user/profile",
                   ScriptedResponse{.status = 200, .headers = {{"X-Request-Id", "abc"}}, .body = R"({"ok":true})"});
    HttpRequest request = get(server_->url("/user/profile?username=anna&device_type=mac"));
    request.headers.set("Token", "0123");

    const HttpResponse response = send(request);

    ASSERT_TRUE(response.ok()) << response.error->localizedDescription();
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, R"({"ok":true})");
    // Looked up in a different case than the server sent, because header names are
    // case-insensitive.
    EXPECT_EQ(response.headers.value("x-request-id"), "abc");
    EXPECT_EQ(response.attempts, 1);
    const auto requests = server_->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/user/profile");
    // A multimap is ordered by key, so device_type comes before username here although the URL has
    // them the other way round.
    EXPECT_EQ(requests[0].params, (std::multimap<std::string, std::string>{{"device_type", "mac"}, {"username", "anna"}}));
    EXPECT_EQ(requests[0].header("Token"), "0123");
    EXPECT_TRUE(requests[0].body.empty());
}

// Includes a POST and a DELETE without a body, which must reach the server with their method
// unchanged and an empty body. These requests use the server's localhost URL, so the host is a
// name and not a numeric address.
TEST_F(HttpClientTest, PostSendsTheBodyAndMethodsAsGiven) {
    struct Case {
        std::string method;
        std::string body;
    };
    for (const Case& c : {Case{"POST", R"({"refresh_token":"r","realm":"KorvexVPN"})"}, Case{"POST", ""},
                          Case{"PUT", "put-body"}, Case{"DELETE", ""}}) {
        SCOPED_TRACE(c.method + " " + c.body);
        server_->route(c.method, "/refresh/token", ScriptedResponse{.status = 201, .body = "done"});
        HttpRequest request{.method = c.method, .url = server_->localhostUrl("/refresh/token"), .body = c.body};
        request.headers.set("Content-Type", "application/json");

        const HttpResponse response = send(request);

        ASSERT_TRUE(response.ok()) << response.error->localizedDescription();
        EXPECT_EQ(response.status, 201);
        EXPECT_EQ(response.body, "done");
        // The server keeps its records across the loop, so the latest one belongs to the current
        // case.
        const RecordedRequest recorded = server_->requests().back();
        EXPECT_EQ(recorded.method, c.method);
        EXPECT_EQ(recorded.body, c.body);
        EXPECT_EQ(recorded.header("Content-Type"), "application/json");
        // An Expect: 100-continue header would make the exchange depend on an interim reply before
        // the body is sent.
        EXPECT_FALSE(recorded.header("Expect").has_value());
    }
}

TEST_F(HttpClientTest, CompletionWaitsForTheMainQueue) {
    server_->route("GET", "/ping", ScriptedResponse{.body = "pong"});
    // Atomic because a completion run on the wrong thread would write it while this thread reads
    // it.
    std::atomic<bool> done{false};
    client_->send(get(server_->url("/ping")), [&](const HttpResponse&) { done = true; });
    ASSERT_TRUE(server_->waitForRequests(1, 10s));
    // The reply is queued for the main queue, which nobody pumps yet.
    ASSERT_TRUE(loop_->waitForPosts(10s));
    EXPECT_FALSE(done);
    loop_->runUntilIdle();
    EXPECT_TRUE(done);
}

// The main loop is not pumped here, so a completion sent to the main queue by mistake would leave
// the promise unset and the wait would time out. The options hold a plain pointer to the queue,
// which therefore has to outlive the request.
TEST_F(HttpClientTest, DeliversOnAGivenQueue) {
    server_->route("GET", "/ping", ScriptedResponse{.body = "pong"});
    foundation::DispatchQueue queue("net.test.delivery");
    std::promise<bool> onQueue;
    client_->send(
        get(server_->url("/ping")), [&](const HttpResponse&) { onQueue.set_value(queue.isCurrent()); },
        RequestOptions{.queue = &queue});
    auto result = onQueue.get_future();
    ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(result.get());
}

// Three unrelated CAs each sign one server, and the client is told about two of them: one in the
// role of the system store, one as the extra CA. Both of those servers must be accepted, which
// shows that the extra CA adds to the system store and does not replace it. This is a plain TEST
// with a main loop of its own, since the fixture provides a single PKI.
TEST(HttpClientTrust, SystemStoreStaysTrustedBesideTheExtraCa) {
    auto loop = std::make_shared<foundation::ManualRunLoop>();
    foundation::DispatchQueue::installMainDriver(loop);
    support::TestPki systemCa("Stand-in System CA");
    support::TestPki extraCa("Extra CA");
    support::TestPki strangerCa("Stranger CA");
    support::LocalHttpsServer systemSigned(systemCa.server());
    support::LocalHttpsServer extraSigned(extraCa.server());
    support::LocalHttpsServer strangerSigned(strangerCa.server());
    for (auto* server : {&systemSigned, &extraSigned, &strangerSigned}) {
        server->route("GET", "/", ScriptedResponse{.body = "hello"});
    }

    struct Case {
        const char* name;
        support::LocalHttpsServer* server;
        bool trusted;
    };
    auto client = HttpClient::make(
        {.extraCaFile = extraCa.ca().certificate, .systemCaFile = systemCa.ca().certificate});
    ASSERT_TRUE(client.has_value());
    for (const Case& c : {Case{"system", &systemSigned, true}, Case{"extra", &extraSigned, true},
                          Case{"stranger", &strangerSigned, false}}) {
        SCOPED_TRACE(c.name);
        std::optional<HttpResponse> response;
        (*client)->send(HttpRequest{.url = c.server->url("/")}, [&](const HttpResponse& r) { response = r; });
        ASSERT_TRUE(loop->runUntil([&] { return response.has_value(); }, 20s));
        if (c.trusted) {
            EXPECT_TRUE(response->ok()) << response->error->localizedDescription();
            EXPECT_EQ(response->body, "hello");
        } else {
            ASSERT_FALSE(response->ok());
            EXPECT_TRUE(isURLError(*response->error, URLError::serverCertificateUntrusted))
                << response->error->code << " " << response->error->localizedDescription();
            // The handshake fails before any HTTP is exchanged, so the refused server sees no
            // request.
            EXPECT_EQ(c.server->requestCount(), 0u);
        }
    }
}

// Counterpart to the other fixture tests: the same server fails without the extra CA, so their
// success really depends on that setting and not on certificate checks being off.
TEST_F(HttpClientTest, WithoutTheExtraCaTheTestServerIsRefused) {
    auto plain = makeClient({});
    server_->route("GET", "/", ScriptedResponse{.body = "hello"});
    const HttpResponse response = send(*plain, get(server_->url("/")));
    ASSERT_FALSE(response.ok());
    EXPECT_TRUE(isURLError(*response.error, URLError::serverCertificateUntrusted));
    EXPECT_EQ(server_->requestCount(), 0u);
}

// Covers a file that exists but holds no certificate and a file that does not exist. Both must
// fail in make(), so a bad configuration is noticed before a request is sent.
TEST_F(HttpClientTest, UnusableExtraCaFileIsRefusedAtCreation) {
    const auto notPem = pki_.directory() / "not-a-certificate.pem";
    std::ofstream(notPem) << "hello\n";
    for (const auto& file : {notPem, pki_.directory() / "missing.pem"}) {
        auto client = HttpClient::make({.extraCaFile = file});
        EXPECT_FALSE(client.has_value()) << file;
    }
}

// The reply is held back for 60 seconds, so the request is certainly still running when it is
// cancelled. Waiting for the server to record it first makes sure the cancel hits a request in
// flight and not one that has yet to start.
TEST_F(HttpClientTest, CancelEndsTheRequestOnceWithTheCancelledError) {
    server_->route("GET", "/slow", ScriptedResponse{.body = "late", .delay = 60s});
    std::vector<HttpResponse> responses;
    auto task = client_->send(get(server_->url("/slow")), [&](const HttpResponse& r) { responses.push_back(r); });
    ASSERT_TRUE(server_->waitForRequests(1, 10s));
    task->cancel();
    // The second cancel must not produce a second completion.
    task->cancel();
    ASSERT_TRUE(loop_->runUntil([&] { return !responses.empty(); }, 10s));
    // A duplicate completion that is already queued would run here and be counted below.
    loop_->runUntilIdle();
    ASSERT_EQ(responses.size(), 1u);
    ASSERT_FALSE(responses[0].ok());
    EXPECT_TRUE(isURLError(*responses[0].error, URLError::cancelled));
    EXPECT_TRUE(task->isCancelled());
    EXPECT_EQ(task->identifier().size(), 36u);
}

// Cancels from inside the completion, when the reply has already been delivered. The lambda reads
// task by reference; the assignment is done by then, because the completion runs on the main queue
// and that is pumped only further down.
TEST_F(HttpClientTest, CancelAfterTheReplyChangesNothing) {
    server_->route("GET", "/ping", ScriptedResponse{.body = "pong"});
    std::shared_ptr<HttpTask> task;
    std::vector<HttpResponse> responses;
    task = client_->send(get(server_->url("/ping")), [&](const HttpResponse& r) {
        responses.push_back(r);
        task->cancel();
    });
    ASSERT_TRUE(loop_->runUntil([&] { return !responses.empty(); }, 20s));
    // Give a wrongly second delivery the chance to arrive.
    const auto second = send(get(server_->url("/ping")));
    EXPECT_TRUE(second.ok());
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_TRUE(responses[0].ok());
}

// The one-second request timeout lies far below both the server's 60-second delay and the 20
// seconds that send() is willing to pump, so it is the client's own limit that ends the request.
TEST_F(HttpClientTest, SilentServerTimesOut) {
    server_->route("GET", "/silent", ScriptedResponse{.delay = 60s});
    HttpRequest request = get(server_->url("/silent"));
    request.timeout = 1s;
    const HttpResponse response = send(request);
    ASSERT_FALSE(response.ok());
    EXPECT_TRUE(isURLError(*response.error, URLError::timedOut)) << response.error->localizedDescription();
}

TEST_F(HttpClientTest, TransportFailuresUseUrlLoadingCodes) {
    int closedPort = 0;
    {
        support::LocalHttpsServer gone(pki_.server());
        closedPort = gone.port();
    }
    struct Case {
        std::string url;
        URLError expected;
    };
    for (const Case& c : {Case{"https://127.0.0.1:" + std::to_string(closedPort) + "/", URLError::cannotConnectToHost},
                          Case{"ftp://127.0.0.1/file", URLError::unsupportedURL},
                          Case{"https://[not an address/", URLError::badURL}}) {
        SCOPED_TRACE(c.url);
        const HttpResponse response = send(get(c.url));
        ASSERT_FALSE(response.ok());
        EXPECT_TRUE(isURLError(*response.error, c.expected))
            << response.error->code << " " << response.error->localizedDescription();
        // None of these cases gets as far as an HTTP reply, so the status keeps its zero value.
        EXPECT_EQ(response.status, 0);
    }
}

// Four rounds of two requests make eight requests on one connection, across different methods and
// paths. send() waits for each reply before the next request starts, so the connection is free to
// be used again. The echoed number changes each round, so a reply matched to the wrong request
// would be noticed.
TEST_F(HttpClientTest, RequestsReuseOneKeptAliveConnection) {
    server_->route("GET", "/ping", ScriptedResponse{.body = "pong"});
    server_->route("POST", "/echo", [](const RecordedRequest& r) { return ScriptedResponse{.body = r.body}; });
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(send(get(server_->url("/ping"))).ok());
        ASSERT_EQ(send(HttpRequest{.method = "POST", .url = server_->url("/echo"), .body = std::to_string(i)}).body,
                  std::to_string(i));
    }
    EXPECT_EQ(server_->requestCount(), 8u);
    EXPECT_EQ(server_->connectionCount(), 1u);
}

// By default an HTTP error status still counts as a successful exchange, and ok() is true for a
// 500. With validateStatus the same reply becomes an error that carries the status in its
// userInfo, while status and body stay available to the caller.
TEST_F(HttpClientTest, ValidationFailsUnacceptableStatusesButKeepsTheReply) {
    server_->route("GET", "/broken", ScriptedResponse{.status = 500, .body = R"({"message":"down"})"});
    const HttpResponse unchecked = send(get(server_->url("/broken")));
    EXPECT_TRUE(unchecked.ok());
    EXPECT_EQ(unchecked.status, 500);

    const HttpResponse checked = send(get(server_->url("/broken")), {.validateStatus = true});
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error->domain, HttpClientErrorDomain);
    EXPECT_EQ(checked.error->code, static_cast<std::int64_t>(HttpClientError::unacceptableStatusCode));
    EXPECT_EQ(checked.error->userInfo.at(std::string(StatusCodeKey)), foundation::Value(500));
    EXPECT_EQ(checked.status, 500);
    EXPECT_EQ(checked.body, R"({"message":"down"})");
}

// Stamps a bearer header before every attempt; on a 401 fetches a new token
// (answering later, from the main queue, as a real refresh does) and retries.
class TokenInterceptor final : public RequestInterceptor {
public:
    explicit TokenInterceptor(int maxRefreshes) : maxRefreshes_(maxRefreshes) {}

    void adapt(HttpRequest request, RequestAdapter::Completion completion) override {
        request.headers.set("Authorization", "Bearer " + token());
        completion(std::move(request));
    }

    void retry(const HttpRequest&, const HttpResponse& response, const foundation::Error&,
               RequestRetrier::Completion completion) override {
        // Gives up on failures a new token cannot cure and once the allowed number of refreshes is
        // used up; without that limit a server that keeps answering 401 would be retried
        // endlessly.
        if (response.status != 401 || refreshes_ >= maxRefreshes_) {
            completion(RetryDecision::doNotRetry());
            return;
        }
        ++refreshes_;
        // The block captures a plain this, so the interceptor must live until the main queue has
        // run it; the tests hold a shared_ptr until send() returns. The token is set before the
        // retry is announced, because the next attempt calls adapt() again and reads it there.
        foundation::DispatchQueue::main().async([this, completion] {
            setToken("fresh-" + std::to_string(refreshes_));
            completion(RetryDecision::retryNow());
        });
    }

    std::string token() {
        std::lock_guard lock(mutex_);
        return token_;
    }
    void setToken(std::string token) {
        std::lock_guard lock(mutex_);
        token_ = std::move(token);
    }
    int refreshes() const { return refreshes_; }

private:
    // Guards token_, which adapt() may read on a different thread from the main-queue block that
    // replaces it.
    std::mutex mutex_;
    std::string token_ = "stale";
    std::atomic<int> refreshes_{0};
    int maxRefreshes_;
};

// The first attempt carries "Bearer stale" and gets a 401, which validateStatus turns into a
// failure for the retrier. The retrier sets "fresh-1" and asks for a retry, the adapter stamps the
// new token on the second attempt, and the route accepts it. The caller sees a single completion
// that reports two attempts.
TEST_F(HttpClientTest, RetrierRefreshesAndTheAdapterStampsTheNewToken) {
    server_->route("GET", "/vpn/account/password", [](const RecordedRequest& r) {
        return r.header("Authorization") == "Bearer fresh-1" ? ScriptedResponse{.body = "secret-reply"}
                                                             : ScriptedResponse{.status = 401};
    });
    auto interceptor = std::make_shared<TokenInterceptor>(3);
    const HttpResponse response = send(get(server_->url("/vpn/account/password")),
                                       {.adapter = interceptor, .retrier = interceptor, .validateStatus = true});
    ASSERT_TRUE(response.ok()) << response.error->localizedDescription();
    EXPECT_EQ(response.body, "secret-reply");
    EXPECT_EQ(response.attempts, 2);
    const auto requests = server_->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer stale");
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer fresh-1");
}

// With a limit of 3, the first attempt and three retries make four requests. On the fourth 401 the
// refresh count has reached the limit, so the retrier declines and the caller receives that last
// reply with its status and error.
TEST_F(HttpClientTest, RetrierGivingUpEndsWithTheLastFailure) {
    server_->route("GET", "/always401", ScriptedResponse{.status = 401, .body = "no"});
    auto interceptor = std::make_shared<TokenInterceptor>(3);
    const HttpResponse response =
        send(get(server_->url("/always401")), {.adapter = interceptor, .retrier = interceptor, .validateStatus = true});
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.status, 401);
    EXPECT_EQ(response.error->code, static_cast<std::int64_t>(HttpClientError::unacceptableStatusCode));
    EXPECT_EQ(interceptor->refreshes(), 3);
    EXPECT_EQ(response.attempts, 4);
    EXPECT_EQ(server_->requestCount(), 4u);
}

// The adapter answers with an error in place of a request. Its code reaches the caller unchanged
// and the server sees nothing.
TEST_F(HttpClientTest, AdapterFailureEndsTheRequestUnsent) {
    struct Refusing final : RequestAdapter {
        void adapt(HttpRequest, Completion completion) override {
            completion(foundation::fail(foundation::Error("test", 7, "refused")));
        }
    };
    const HttpResponse response = send(get(server_->url("/x")), {.adapter = std::make_shared<Refusing>()});
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error->code, 7);
    EXPECT_EQ(server_->requestCount(), 0u);
}

// However the adapter answers (at once on the worker, later on the main queue
// or from a thread of its own), the stamped request goes out once and the reply
// comes back once on the main queue. The request holds the only reference to
// the adapter, so one answering at once must outlive its own transfer's end.
TEST_F(HttpClientTest, AdapterAnswersAtOnceOrLaterAlike) {
    enum class Answer { atOnce, onTheMainQueue, fromAnotherThread };
    struct Stamping final : RequestAdapter {
        explicit Stamping(Answer answer) : answer(answer) {}
        ~Stamping() override {
            // Destroying a std::thread that is still joinable terminates the process, so the
            // helper thread is joined first.
            if (other.joinable()) other.join();
        }
        void adapt(HttpRequest request, Completion completion) override {
            request.headers.set("Token", "stamped");
            switch (answer) {
            case Answer::atOnce: return completion(std::move(request));
            case Answer::onTheMainQueue:
                // The lambda owns copies of the request and the completion, since adapt() has
                // returned by the time it runs. It is mutable so that the captured request can be
                // moved out rather than copied again.
                return foundation::DispatchQueue::main().async(
                    [request, completion]() mutable { completion(std::move(request)); });
            case Answer::fromAnotherThread:
                other = std::thread([request, completion]() mutable { completion(std::move(request)); });
            }
        }
        Answer answer;
        std::thread other;
    };
    server_->route("GET", "/stamped", [](const RecordedRequest& r) {
        // A missing stamp gives a 400, which validateStatus turns into a failed response, so the
        // ok() check below also proves that the header arrived.
        return ScriptedResponse{.status = r.header("Token") == "stamped" ? 200 : 400, .body = "ok"};
    });
    for (const auto answer : {Answer::atOnce, Answer::onTheMainQueue, Answer::fromAnotherThread}) {
        SCOPED_TRACE(static_cast<int>(answer));
        // The server's count runs on across the cases, so each one is measured as a difference.
        const auto before = server_->requestCount();
        const HttpResponse response =
            send(get(server_->url("/stamped")), {.adapter = std::make_shared<Stamping>(answer), .validateStatus = true});
        EXPECT_TRUE(response.ok());
        EXPECT_EQ(response.body, "ok");
        EXPECT_EQ(server_->requestCount(), before + 1);
    }
}

// The request is in flight and its task handle was discarded when the fixture's reference to the
// client is dropped. The completion must still be delivered, with the cancelled error, so a caller
// is not left waiting for a reply.
TEST_F(HttpClientTest, DestroyingTheClientCancelsWhatIsRunning) {
    server_->route("GET", "/slow", ScriptedResponse{.delay = 60s});
    std::optional<HttpResponse> response;
    client_->send(get(server_->url("/slow")), [&](const HttpResponse& r) { response = r; });
    ASSERT_TRUE(server_->waitForRequests(1, 10s));
    client_.reset();
    ASSERT_TRUE(loop_->runUntil([&] { return response.has_value(); }, 10s));
    EXPECT_TRUE(isURLError(*response->error, URLError::cancelled));
}

}  // namespace
}  // namespace net::testing
