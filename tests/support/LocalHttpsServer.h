#pragma once

// A real HTTPS server on 127.0.0.1 with an ephemeral port, scripted per test
// (method and path to a canned reply or a handler) and recording every request
// it receives. Replies with a delay or a slow body wake up at once when the
// server stops, so a test never waits for a script to run out.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/TestPki.h"

namespace support {

struct RecordedRequest {
    std::string method{};
    std::string path{};
    std::string query{};  // the raw text after '?', empty when none
    std::multimap<std::string, std::string> params{};  // decoded query items
    std::vector<std::pair<std::string, std::string>> headers{};
    std::string body{};
    int remotePort = -1;  // one value per client connection

    // The first header of that name, compared without case.
    std::optional<std::string> header(const std::string& name) const;
};

struct ScriptedResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers{};
    std::string body{};
    std::string contentType = "application/json";
    std::chrono::milliseconds delay{0};  // before anything is sent
    // With a chunk size the body goes out in pieces of that size, one per
    // interval; chunked transfer leaves the length unannounced.
    std::size_t chunkSize = 0;
    std::chrono::milliseconds chunkInterval{0};
    bool chunkedTransfer = false;
};

class LocalHttpsServer final {
public:
    using Handler = std::function<ScriptedResponse(const RecordedRequest&)>;

    // Serves with the given certificate (by default the PKI's server one).
    explicit LocalHttpsServer(const CertificateFiles& serverCertificate);
    ~LocalHttpsServer();
    LocalHttpsServer(const LocalHttpsServer&) = delete;
    LocalHttpsServer& operator=(const LocalHttpsServer&) = delete;

    int port() const { return port_; }
    // "https://127.0.0.1:<port>" and "https://localhost:<port>".
    std::string baseUrl() const;
    std::string url(const std::string& pathAndQuery) const { return baseUrl() + pathAndQuery; }
    std::string localhostUrl(const std::string& pathAndQuery) const;

    // Path without the query. A later script for the same method and path
    // replaces the earlier one. Unscripted requests get 404.
    void route(const std::string& method, const std::string& path, ScriptedResponse response);
    void route(const std::string& method, const std::string& path, Handler handler);

    std::vector<RecordedRequest> requests() const;
    std::size_t requestCount() const;
    // Distinct client connections seen so far.
    std::size_t connectionCount() const;
    // Waits until at least count requests arrived; false after the timeout.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

    void stop();

private:
    struct Impl;
    ScriptedResponse respond(const RecordedRequest& request);

    std::unique_ptr<Impl> impl_;
    int port_ = 0;
    std::thread thread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    std::map<std::pair<std::string, std::string>, Handler> routes_;
    std::vector<RecordedRequest> requests_;
};

}  // namespace support
