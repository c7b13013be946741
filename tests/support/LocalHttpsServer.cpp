/*
 * Runs an httplib TLS server on a background thread and answers requests from a table of scripted
 * handlers. One catch-all handler copies the request, respond() records it and finds its script,
 * and the reply goes out whole or in timed pieces. mutex_ guards stopping_, routes_ and requests_,
 * which tests and httplib's workers share. changed_ signals both a new request and a stop. The
 * constructor returns only once the accept loop runs, and stop() raises the flag before it joins
 * the thread.
 */
#include "support/LocalHttpsServer.h"

#include <httplib.h>
#include <strings.h>

#include <set>
#include <stdexcept>

namespace support {

// Defined here so that the header needs no httplib. Deleting it through unique_ptr needs the
// complete type, so the destructor lives in this file too.
struct LocalHttpsServer::Impl {
    explicit Impl(const CertificateFiles& files)
        : server(files.certificate.c_str(), files.privateKey.c_str()) {}
    httplib::SSLServer server;
};

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        // Names keep the client's spelling when recorded, so a lookup of "Content-Type" also finds
        // "content-type".
        if (::strcasecmp(key.c_str(), name.c_str()) == 0) return value;
    }
    return std::nullopt;
}

LocalHttpsServer::LocalHttpsServer(const CertificateFiles& serverCertificate)
    : impl_(std::make_unique<Impl>(serverCertificate)) {
    auto& server = impl_->server;
    if (!server.is_valid()) throw std::runtime_error("LocalHttpsServer: certificate or key not usable");
    // Idle connections stay open for 5 seconds and up to 1000 requests, so connectionCount()
    // reflects how the client reuses them.
    server.set_keep_alive_timeout(5);
    server.set_keep_alive_max_count(1000);
    // Replies go out at once instead of waiting on the client's delayed acknowledgement.
    server.set_tcp_nodelay(true);
    const auto handler = [this](const httplib::Request& in, httplib::Response& out) {
        RecordedRequest request;
        request.method = in.method;
        request.path = in.path;
        // Taken from the raw target, still percent-encoded: "/a?x=1%202" gives "x=1%202".
        if (const auto mark = in.target.find('?'); mark != std::string::npos) request.query = in.target.substr(mark + 1);
        for (const auto& [key, value] : in.params) request.params.emplace(key, value);
        for (const auto& [key, value] : in.headers) request.headers.emplace_back(key, value);
        request.body = in.body;
        request.remotePort = in.remote_port;

        ScriptedResponse reply = respond(request);
        {
            std::unique_lock lock(mutex_);
            // The predicate matters because changed_ also fires on each new request, which would
            // otherwise cut the delay short.
            changed_.wait_for(lock, reply.delay, [this] { return stopping_; });
            if (stopping_) {
                out.status = 503;
                return;
            }
        }
        out.status = reply.status;
        for (const auto& [key, value] : reply.headers) out.set_header(key, value);
        if (reply.chunkSize == 0) {
            out.set_content(reply.body, reply.contentType.c_str());
            return;
        }
        // httplib calls the provider after this handler has returned, so the body needs shared
        // ownership to outlive the local reply.
        auto body = std::make_shared<std::string>(std::move(reply.body));
        const auto chunk = reply.chunkSize;
        const auto interval = reply.chunkInterval;
        // Called again with the offset reached so far. A 10-byte body with chunk size 4 goes out
        // as 4, 4 and 2 bytes from offsets 0, 4 and 8, with the interval before the second and
        // third. Returning false on a stop abandons the response.
        auto sendFrom = [this, body, chunk, interval](std::size_t offset, httplib::DataSink& sink) {
            if (offset > 0) {
                std::unique_lock lock(mutex_);
                if (changed_.wait_for(lock, interval, [this] { return stopping_; })) return false;
            }
            const auto size = std::min(chunk, body->size() - offset);
            return sink.write(body->data() + offset, size);
        };
        if (reply.chunkedTransfer) {
            out.set_chunked_content_provider(reply.contentType.c_str(),
                                             [body, sendFrom](std::size_t offset, httplib::DataSink& sink) {
                                                 // With no announced length, done() is what ends the
                                                 // body. Checking first also keeps the size
                                                 // subtraction in sendFrom from wrapping.
                                                 if (offset >= body->size()) {
                                                     sink.done();
                                                     return true;
                                                 }
                                                 return sendFrom(offset, sink);
                                             });
        } else {
            out.set_content_provider(body->size(), reply.contentType.c_str(),
                                     [sendFrom](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         return sendFrom(offset, sink);
                                     });
        }
    };
    // Every path reaches the same handler and the lookup happens in respond(), so routes can be
    // added while the server is running. httplib passes HEAD to the GET handler.
    const std::string any = ".*";
    server.Get(any, handler);
    server.Post(any, handler);
    server.Put(any, handler);
    server.Patch(any, handler);
    server.Delete(any, handler);
    server.Options(any, handler);

    // Binding before the thread starts means the port is known, and a failure can be thrown,
    // before anything listens.
    port_ = server.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("LocalHttpsServer: cannot bind 127.0.0.1");
    thread_ = std::thread([&server] { server.listen_after_bind(); });
    // A stop before the loop runs would go unnoticed and leave it accepting forever.
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LocalHttpsServer::~LocalHttpsServer() { stop(); }

// Handlers waiting on a delay or interval must wake first, because the listening thread finishes
// only after its workers do. A second call is harmless: the destructor repeats it after an
// explicit stop.
void LocalHttpsServer::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    impl_->server.stop();
    if (thread_.joinable()) thread_.join();
}

std::string LocalHttpsServer::baseUrl() const { return "https://127.0.0.1:" + std::to_string(port_); }

std::string LocalHttpsServer::localhostUrl(const std::string& pathAndQuery) const {
    return "https://localhost:" + std::to_string(port_) + pathAndQuery;
}

void LocalHttpsServer::route(const std::string& method, const std::string& path, ScriptedResponse response) {
    // Returns a copy each time, so one script can answer any number of requests.
    route(method, path, [response = std::move(response)](const RecordedRequest&) { return response; });
}

void LocalHttpsServer::route(const std::string& method, const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    routes_[{method, path}] = std::move(handler);
}

ScriptedResponse LocalHttpsServer::respond(const RecordedRequest& request) {
    // Copied out so that it runs without the lock; a handler may then call route() or requests()
    // without deadlocking.
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        // HEAD uses the GET script but stays recorded as HEAD.
        const auto key = std::make_pair(request.method == "HEAD" ? std::string("GET") : request.method, request.path);
        if (const auto found = routes_.find(key); found != routes_.end()) handler = found->second;
    }
    changed_.notify_all();
    if (!handler) return ScriptedResponse{.status = 404, .body = "{}"};
    return handler(request);
}

std::vector<RecordedRequest> LocalHttpsServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t LocalHttpsServer::requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

std::size_t LocalHttpsServer::connectionCount() const {
    std::lock_guard lock(mutex_);
    std::set<int> ports;
    // Requests from ports 50001, 50001 and 50002 count as 2. A connection that sent no request is
    // not counted.
    for (const auto& request : requests_) ports.insert(request.remotePort);
    return ports.size();
}

bool LocalHttpsServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // Counts all requests since the start, not just new ones, so it returns at once if enough have
    // already arrived.
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

}  // namespace support
