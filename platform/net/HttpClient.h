#pragma once

// HTTP client over libcurl's multi interface, driven by one worker thread of
// its own. Connections are kept alive and reused across requests. TLS is
// always verified, against the system's CAs plus an optional extra CA file.
// Replies, progress and completions are delivered on the main queue unless
// the caller names another.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "foundation/DispatchQueue.h"
#include "foundation/Error.h"
#include "net/DownloadProgress.h"
#include "net/HttpRequest.h"
#include "net/HttpResponse.h"
#include "net/HttpTask.h"
#include "net/RequestInterceptor.h"

namespace net {

struct HttpClientConfiguration {
    // PEM certificates trusted beside the system's; empty for none.
    std::filesystem::path extraCaFile{};
    // The system trust store; empty for libcurl's built-in system bundle.
    std::filesystem::path systemCaFile{};
    std::string userAgent = "KorvexVPN";
    // Where downloads are written until they are complete.
    std::filesystem::path temporaryDirectory{};
};

struct RequestOptions {
    foundation::DispatchQueue* queue = nullptr;  // the main queue when null
    std::shared_ptr<RequestAdapter> adapter{};
    std::shared_ptr<RequestRetrier> retrier{};
    // Fail replies whose status is outside 200 to 299.
    bool validateStatus = false;
};

struct DownloadOptions {
    foundation::DispatchQueue* queue = nullptr;  // the main queue when null
    // Chooses the file from the reply's status and headers, once the body is in.
    std::function<std::filesystem::path(const HttpResponse&)> destination;
    std::function<void(const DownloadProgress&)> progress;
    bool replaceExisting = true;
    bool createDirectories = true;
};

class HttpClient final {
public:
    using Completion = std::function<void(const HttpResponse&)>;

    // Fails when the extra CA file cannot be read or holds no certificate.
    static foundation::Expected<std::shared_ptr<HttpClient>> make(HttpClientConfiguration configuration = {});

    // Ends the worker; requests still running end as cancelled.
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    std::shared_ptr<HttpTask> send(HttpRequest request, Completion completion, RequestOptions options = {});
    // The body goes to a temporary file and moves to the destination when the
    // reply succeeded (status 200 to 299); any other status fails the download
    // and leaves no file behind.
    std::shared_ptr<HttpTask> download(HttpRequest request, DownloadOptions options, Completion completion);

    class Engine;

private:
    explicit HttpClient(std::shared_ptr<Engine> engine);
    std::shared_ptr<Engine> engine_;
};

}  // namespace net
