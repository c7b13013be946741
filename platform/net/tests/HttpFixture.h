/*
 * Gives the HTTP tests a shared environment and a synchronous way to send. SetUp() installs the
 * manual loop as the main queue's driver, then starts the server with a certificate from the test
 * PKI and makes a client that accepts it. send() starts a request and pumps that loop on the
 * test's own thread until the completion has run. A derived fixture that overrides SetUp() has to
 * call this one first.
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "foundation/DispatchQueue.h"
#include "foundation/ManualRunLoop.h"
#include "net/HttpClient.h"
#include "support/LocalHttpsServer.h"
#include "support/TestPki.h"

namespace net::testing {

using namespace std::chrono_literals;

// A manual main loop, a test PKI, a loopback HTTPS server and a client that
// trusts the test CA beside the system's.
class HttpFixture : public ::testing::Test {
protected:
    void SetUp() override {
        foundation::DispatchQueue::installMainDriver(loop_);
        server_ = std::make_unique<support::LocalHttpsServer>(pki_.server());
        client_ = makeClient({.extraCaFile = pki_.ca().certificate});
    }

    void TearDown() override {
        // The client goes before the server, so its requests are ended while the server is still
        // there; the loop then runs what this left queued.
        client_.reset();
        server_.reset();
        loop_->runUntilIdle();
    }

    std::shared_ptr<HttpClient> makeClient(HttpClientConfiguration configuration) {
        auto client = HttpClient::make(std::move(configuration));
        EXPECT_TRUE(client.has_value()) << (client ? "" : client.error().localizedDescription());
        // A failure is recorded but does not stop the test, and the caller gets a null pointer.
        return client ? *client : nullptr;
    }

    // Pumps the main loop until the completion ran; checks it ran there, once.
    HttpResponse send(HttpClient& client, HttpRequest request, RequestOptions options = {}) {
        std::optional<HttpResponse> result;
        int calls = 0;
        const auto testThread = std::this_thread::get_id();
        client.send(
            std::move(request),
            [&](const HttpResponse& response) {
                EXPECT_EQ(std::this_thread::get_id(), testThread);
                ++calls;
                result = response;
            },
            std::move(options));
        EXPECT_TRUE(loop_->runUntil([&] { return result.has_value(); }, 20s));
        // Gives a second completion the chance to run while the captured locals still exist.
        loop_->runUntilIdle();
        EXPECT_EQ(calls, 1);
        return result.value_or(HttpResponse{});
    }
    HttpResponse send(HttpRequest request, RequestOptions options = {}) {
        return send(*client_, std::move(request), std::move(options));
    }

    static HttpRequest get(std::string url) { return HttpRequest{.url = std::move(url)}; }

    std::shared_ptr<foundation::ManualRunLoop> loop_ = std::make_shared<foundation::ManualRunLoop>();
    // Declared before server_ and client_, and so destroyed after them.
    support::TestPki pki_;
    std::unique_ptr<support::LocalHttpsServer> server_;
    std::shared_ptr<HttpClient> client_;
};

}  // namespace net::testing
