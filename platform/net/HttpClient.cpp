/*
 * Runs HTTP requests and file downloads on one worker thread that drives a libcurl multi handle.
 * Calling threads fill a Transfer and post commands under a mutex; the worker runs them and owns
 * the map of open transfers. An attempt goes through the optional adapter, then curl's header and
 * body callbacks, to finishAttempt, which completes the transfer or asks the retrier, whose answer
 * may begin another attempt. Results and progress reach the caller on the transfer's dispatch
 * queue. Shutdown ends whatever is still open as cancelled.
 */
#include "net/HttpClient.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "net/HttpError.h"

namespace net {
namespace {

// Caps what is kept of a failed download's body; bytes beyond it are dropped while the transfer
// runs on.
constexpr std::size_t kMaxErrorBody = 64 * 1024;

// Builds a random version 4 UUID in upper case, 36 characters with its hyphens.
std::string makeUuid() {
    // One device per thread: opening it for every request cost more than the request's own work.
    thread_local std::random_device device;
    std::array<unsigned char, 16> bytes{};
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        // Each draw gives 32 bits, which the inner loop splits into four bytes, lowest first.
        const auto word = device();
        for (std::size_t j = 0; j < 4; ++j) bytes[i + j] = static_cast<unsigned char>((word >> (8 * j)) & 0xff);
    }
    // The top four bits must hold the version, 4: a random 0xAB becomes 0x0B, then 0x4B.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    // The top two bits must hold the variant, binary 10: a random 0xFF becomes 0x3F, then 0xBF.
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0f];
    }
    return text;
}

bool isSuccess(long status) { return status >= 200 && status <= 299; }

// Sorts curl's result codes into URLError values. The detail text comes from the transfer's error
// buffer, which is more specific, and falls back to curl's general text when the buffer is empty.
foundation::Error mapCurlError(CURLcode code, long osErrno, const char* message, const std::string& url) {
    const std::string detail = (message && *message) ? message : curl_easy_strerror(code);
    auto error = [&](URLError urlError) { return makeURLError(urlError, detail, url); };
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return error(URLError::timedOut);
        case CURLE_URL_MALFORMAT:
            return error(URLError::badURL);
        case CURLE_UNSUPPORTED_PROTOCOL:
            return error(URLError::unsupportedURL);
        case CURLE_COULDNT_RESOLVE_HOST:
            return error(URLError::cannotFindHost);
        case CURLE_COULDNT_CONNECT:
            // curl reports one code for every failed connect, so the system's errno tells a
            // missing network from a host that refuses.
            return error(osErrno == ENETUNREACH ? URLError::notConnectedToInternet : URLError::cannotConnectToHost);
        case CURLE_PEER_FAILED_VERIFICATION:
            return error(URLError::serverCertificateUntrusted);
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
            return error(URLError::secureConnectionFailed);
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
            return error(URLError::networkConnectionLost);
        case CURLE_TOO_MANY_REDIRECTS:
            return error(URLError::httpTooManyRedirects);
        case CURLE_WEIRD_SERVER_REPLY:
            return error(URLError::badServerResponse);
        case CURLE_WRITE_ERROR:
            return error(URLError::cannotWriteToFile);
        default:
            return error(URLError::unknown);
    }
}

// Progress shared between the worker, which writes it, and the callback's queue, which reads it.
// It is held by shared_ptr so that a callback still queued can outlive its transfer.
struct ProgressBox {
    std::mutex mutex;
    DownloadProgress latest;
    // True while a callback waits in the queue. Three chunks of 1000 bytes that arrive before it
    // runs lead to one call showing 3000 more bytes, not to three calls.
    bool queued = false;
};

// Frees every certificate and then the vector. unique_ptr calls this only for a pointer that is
// not null, so the dereference needs no check.
struct CertificatesDeleter {
    void operator()(std::vector<X509*>* certificates) const {
        for (X509* certificate : *certificates) X509_free(certificate);
        delete certificates;
    }
};
using Certificates = std::unique_ptr<std::vector<X509*>, CertificatesDeleter>;

// Reads the PEM certificates of a file into an owning list. A file that cannot be opened or yields
// no certificate is an error, so a wrong path shows up when the client is made and not at the
// first handshake.
foundation::Expected<Certificates> loadCertificates(const std::filesystem::path& file) {
    Certificates certificates(new std::vector<X509*>);
    BIO* bio = BIO_new_file(file.c_str(), "r");
    if (bio == nullptr) {
        return foundation::fail(makeURLError(URLError::secureConnectionFailed,
                                             fmt::format("Cannot read the CA file {}", file.string()), ""));
    }
    // Each call hands over a new certificate that the list must free; null ends the loop.
    while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        certificates->push_back(certificate);
    }
    BIO_free(bio);
    if (certificates->empty()) {
        return foundation::fail(makeURLError(URLError::secureConnectionFailed,
                                             fmt::format("No certificate in the CA file {}", file.string()), ""));
    }
    return certificates;
}

// curl calls this for a TLS context it has set up, so the extra certificates join the configured
// roots instead of replacing them. The store takes its own reference to each one, which leaves the
// engine's list intact for the next connection.
CURLcode addExtraCertificates(CURL*, void* sslContext, void* userData) {
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    for (X509* certificate : *static_cast<std::vector<X509*>*>(userData)) {
        X509_STORE_add_cert(store, certificate);  // a certificate already there is kept once
    }
    return CURLE_OK;
}

}  // namespace

// Must be owned by a shared_ptr: tasks and callbacks hold weak references from weak_from_this(),
// so a late call finds out that the engine is gone.
class HttpClient::Engine final : public std::enable_shared_from_this<HttpClient::Engine> {
public:
    // State of one request across all its attempts. curl keeps raw pointers to this object and to
    // its buffers, so it must not move while a handle is open; the map therefore holds it by
    // unique_ptr.
    struct Transfer {
        std::uint64_t serial = 0;
        // Every attempt adapts this untouched request again, so changes made by the adapter do not
        // pile up over retries.
        HttpRequest original;
        // The request as sent. curl reads the body straight from here, so it must stay unchanged
        // while the handle is open.
        HttpRequest current;
        RequestOptions options;
        bool isDownload = false;
        DownloadOptions download;
        Completion completion;
        foundation::DispatchQueue* queue = nullptr;

        CURL* easy = nullptr;
        curl_slist* headerList = nullptr;
        std::array<char, CURL_ERROR_SIZE> errorBuffer{};
        HttpResponse response;
        std::optional<foundation::Error> attemptError;
        // Set once when the worker takes the request, so the reported duration spans all attempts
        // and the waits between them.
        std::chrono::steady_clock::time_point start;
        int attempts = 0;

        // While this is not empty, complete() deletes the file it names.
        std::filesystem::path temporaryFile;
        int fd = -1;
        std::optional<bool> bodyToFile;  // decided by the status at the first body byte
        bool writeFailed = false;
        std::shared_ptr<ProgressBox> progress;
    };

    Engine(HttpClientConfiguration configuration, Certificates certificates)
        : configuration_(std::move(configuration)), extraCertificates_(std::move(certificates)) {
        multi_ = curl_multi_init();
        // Started last, when multi_ is set and all members are built, because run() uses them at
        // once.
        thread_ = std::thread([this] { run(); });
    }

    ~Engine() {
        shutdown();
        curl_multi_cleanup(multi_);
    }

    // Stops the worker; a second call returns at once. Transfers still open have their cancelled
    // reply queued by the worker before it ends.
    void shutdown() {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            stopping_ = true;
        }
        // Without the wakeup the worker could sleep in curl_multi_poll for up to a second before
        // it saw the flag.
        curl_multi_wakeup(multi_);
        if (thread_.joinable()) {
            // The client may be released from a callback on the worker itself, and a thread that
            // joins itself gets a std::system_error.
            if (thread_.get_id() == std::this_thread::get_id()) {
                thread_.detach();
            } else {
                thread_.join();
            }
        }
    }

    // Gives the transfer its serial and passes it to the worker. The returned task refers to it by
    // serial alone, so cancelling after the end finds nothing and does nothing.
    std::shared_ptr<HttpTask> submit(std::unique_ptr<Transfer> transfer) {
        const auto serial = nextSerial_.fetch_add(1);
        transfer->serial = serial;
        std::weak_ptr<Engine> weak = weak_from_this();
        auto task = std::make_shared<HttpTask>(serial, makeUuid(), [weak](std::uint64_t id) {
            // The command captures a raw pointer because it waits in the engine's own queue; a
            // shared_ptr there would make the engine keep itself alive.
            if (auto engine = weak.lock()) engine->post([engine = engine.get(), id] { engine->cancel(id); });
        });
        // std::function needs a callable that can be copied, which a captured unique_ptr would
        // prevent, hence the shared_ptr.
        post([this, transfer = std::shared_ptr<Transfer>(std::move(transfer))]() mutable {
            auto& slot = transfers_[transfer->serial];
            // From here the transfer has the fixed address that curl will be given.
            slot = std::make_unique<Transfer>(std::move(*transfer));
            slot->start = std::chrono::steady_clock::now();
            // Must stay the last step: an attempt that fails at once erases the slot.
            beginAttempt(*slot);
        });
        return task;
    }

private:
    // Queues a command for the worker from any thread. Once stopping_ is set, commands are
    // dropped, since the worker may already have taken its last batch.
    void post(std::function<void()> command) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            commands_.push_back(std::move(command));
        }
        curl_multi_wakeup(multi_);
    }

    // An answer on the worker thread (an adapter that answers at once) goes on
    // without a trip through the command queue; one from another thread is posted.
    template <class F>
    auto hereOrLater(F function) {
        return [weak = weak_from_this(), function = std::move(function)](auto&&... args) mutable {
            auto engine = weak.lock();
            if (!engine) return;
            if (engine->worker_.load() == std::this_thread::get_id()) return function(std::move(args)...);
            // The arguments are copied into the command because the caller's own may be gone by
            // the time it runs.
            engine->post([function, args...]() mutable { function(std::move(args)...); });
        };
    }

    // Posts to this engine from any thread, as long as it still exists.
    template <class F>
    auto later(F function) {
        return [weak = weak_from_this(), function = std::move(function)](auto&&... args) mutable {
            if (auto engine = weak.lock()) {
                engine->post([function, args...]() mutable { function(std::move(args)...); });
            }
        };
    }

    // The worker's loop: run posted commands, let curl move data, finish the attempts that ended,
    // then sleep until there is network activity or a wakeup.
    void run() {
        worker_.store(std::this_thread::get_id());
        for (;;) {
            std::deque<std::function<void()>> commands;
            bool stop = false;
            {
                std::lock_guard lock(mutex_);
                // Taking the whole batch lets commands run without the lock; one that posts again
                // would otherwise block on the mutex its own thread holds.
                commands.swap(commands_);
                // Read under the same lock as the swap, so every command accepted before the stop
                // is in this batch. A request submitted just before shutdown still enters the map
                // and gets its cancelled reply below.
                stop = stopping_;
            }
            for (auto& command : commands) command();
            if (stop) break;
            int running = 0;
            // onHeader and onBody run inside this call, which is why they touch transfers without
            // a lock.
            curl_multi_perform(multi_, &running);
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
                if (message->msg != CURLMSG_DONE) continue;
                Transfer* transfer = nullptr;
                curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
                // Copied out first, because the message is no longer valid once finishAttempt
                // removes its handle.
                const CURLcode result = message->data.result;
                finishAttempt(*transfer, result);
            }
            // A wakeup sent before the poll begins is not lost: it makes the poll return at once.
            curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
        }
        // endCancelled erases the entry it is given, so the loop takes the first one afresh each
        // time instead of holding an iterator.
        while (!transfers_.empty()) {
            auto& transfer = *transfers_.begin()->second;
            endCancelled(transfer);
        }
    }

    // Null means the transfer has already ended. Callbacks carry a serial and look it up here,
    // because a reference could dangle after a cancel.
    Transfer* find(std::uint64_t serial) {
        const auto found = transfers_.find(serial);
        return found == transfers_.end() ? nullptr : found->second.get();
    }

    // Clears what the previous attempt left, so its headers, body and error cannot mix with the
    // new reply, then adapts the request or starts it directly. The first attempt counts as 1.
    void beginAttempt(Transfer& transfer) {
        transfer.response = HttpResponse{};
        transfer.attemptError.reset();
        ++transfer.attempts;
        if (!transfer.options.adapter) {
            startTransfer(transfer, transfer.original);
            return;
        }
        const auto serial = transfer.serial;
        // Held here: an adapter that answers at once may end the transfer that owns it.
        const auto adapter = transfer.options.adapter;
        adapter->adapt(transfer.original, hereOrLater([this, serial](foundation::Expected<HttpRequest> adapted) {
                                            Transfer* transfer = find(serial);
                                            if (!transfer) return;
                                            if (!adapted) {
                                                // A request that cannot be adapted ends the transfer
                                                // without asking the retrier.
                                                transfer->response.error = adapted.error();
                                                complete(*transfer);
                                                return;
                                            }
                                            startTransfer(*transfer, std::move(*adapted));
                                        }));
    }

    // Sets up a fresh curl handle for one attempt and adds it to the multi handle. A failure
    // before that point completes the transfer, so callers must not use it after this returns.
    void startTransfer(Transfer& transfer, HttpRequest request) {
        transfer.current = std::move(request);
        const HttpRequest& r = transfer.current;
        transfer.response.url = r.url;
        CURL* easy = curl_easy_init();
        if (easy == nullptr) {
            transfer.response.error = makeURLError(URLError::unknown, "Cannot make a transfer", r.url);
            complete(transfer);
            return;
        }
        transfer.easy = easy;
        transfer.errorBuffer[0] = '\0';
        transfer.bodyToFile.reset();
        transfer.writeFailed = false;

        curl_easy_setopt(easy, CURLOPT_PRIVATE, &transfer);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.errorBuffer.data());
        // Keeps curl from using signals for timeouts, which does not work in a process with
        // several threads.
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_URL, r.url.c_str());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        // The limit is repeated for redirects so that a server cannot send the client to another
        // scheme such as file.
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!configuration_.systemCaFile.empty()) {
            curl_easy_setopt(easy, CURLOPT_CAINFO, configuration_.systemCaFile.c_str());
        }
        if (extraCertificates_) {
            curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &addExtraCertificates);
            curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, extraCertificates_.get());
        }
        curl_easy_setopt(easy, CURLOPT_USERAGENT, configuration_.userAgent.c_str());
        // At least 1, because curl reads a connect timeout of 0 as its own default.
        const long timeoutMs = std::max<long>(1, static_cast<long>(r.timeout.count()));
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
        // There is no limit on the total time: a transfer is dropped only when it stays below 1
        // byte per second for the whole period. curl counts that period in whole seconds, so it is
        // rounded up: 1500 ms gives (1500 + 999) / 1000 = 2.
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, std::max<long>(1, (timeoutMs + 999) / 1000));

        curl_slist_free_all(transfer.headerList);
        // A name with nothing after the colon removes curl's own header. This stops it from
        // holding back a larger body while it waits for a 100 Continue reply.
        transfer.headerList = curl_slist_append(nullptr, "Expect:");
        for (const auto& [name, value] : r.headers.fields()) {
            // For the same reason a header with an empty value must be written as "Name;", which
            // curl sends as an empty header; "Name:" would drop it.
            const std::string line = value.empty() ? name + ";" : name + ": " + value;
            transfer.headerList = curl_slist_append(transfer.headerList, line.c_str());
        }
        // curl does not copy the list, so the transfer keeps it until releaseEasy.
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.headerList);

        if (r.method == "GET") {
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        } else if (r.method == "HEAD") {
            // Tells curl that no body follows; merely renaming the method to HEAD would leave it
            // waiting for one.
            curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        } else {
            // This replaces only the method's name; the POST option below is what makes curl send
            // the body, so PUT or PATCH needs both.
            if (r.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, r.method.c_str());
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, r.body.data());
            // The explicit size lets a body contain zero bytes, where curl would otherwise stop at
            // the first one.
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
        }

        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Engine::onHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Engine::onBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
        if (transfer.isDownload) {
            if (transfer.progress) {
                std::lock_guard lock(transfer.progress->mutex);
                // Another attempt receives the file from its beginning, so the count starts again
                // too.
                transfer.progress->latest.received = 0;
            }
            if (!openTemporaryFile(transfer)) {
                transfer.response.error =
                    makeURLError(URLError::cannotCreateFile, "Cannot make the download's temporary file", r.url);
                complete(transfer);
                return;
            }
        } else {
            curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
        }
        // Comes last, when all options are set; data starts to move in the next
        // curl_multi_perform.
        curl_multi_add_handle(multi_, easy);
    }

    // Creates the download's file, or empties one that is already open.
    bool openTemporaryFile(Transfer& transfer) {
        // Both calls are needed: truncating does not move the write position. After 500 bytes of a
        // failed attempt, the next write would otherwise land at offset 500 behind a gap of zeros.
        if (transfer.fd >= 0) return ::ftruncate(transfer.fd, 0) == 0 && ::lseek(transfer.fd, 0, SEEK_SET) == 0;
        std::error_code ignored;
        auto folder = configuration_.temporaryDirectory.empty() ? std::filesystem::temp_directory_path(ignored)
                                                                : configuration_.temporaryDirectory;
        std::string pattern = (folder / "korvex-download-XXXXXX").string();
        // mkostemp writes the chosen name over the X characters, so the pattern holds the real
        // path afterwards. O_CLOEXEC keeps the descriptor out of programs this process starts.
        transfer.fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (transfer.fd < 0) return false;
        transfer.temporaryFile = pattern;
        return true;
    }

    // Called by curl for each header line, status lines included. The closing blank line has no
    // colon and is skipped.
    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
        auto& transfer = *static_cast<Transfer*>(user);
        std::string_view line(data, size * count);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        if (line.starts_with("HTTP/")) {
            // A status line begins a new response, so after redirects only the last response's
            // headers remain.
            transfer.response.headers.clear();
        } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            // Blanks around the value are not part of it: "Content-Type:  text/html " is stored as
            // "text/html".
            auto value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
            transfer.response.headers.add(std::string(line.substr(0, colon)), std::string(value));
        }
        // Any other count would make curl abort the transfer.
        return size * count;
    }

    // Takes the body as it arrives: into memory for a plain request, into the file for a download
    // with a 2xx status, and into memory up to the cap for a download with another status.
    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
        auto& transfer = *static_cast<Transfer*>(user);
        const std::size_t length = size * count;
        if (!transfer.isDownload) {
            transfer.response.body.append(data, length);
            return length;
        }
        if (!transfer.bodyToFile) {
            long status = 0;
            curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
            transfer.bodyToFile = isSuccess(status);
        }
        if (!*transfer.bodyToFile) {
            // With 65000 bytes kept, 65536 - 65000 leaves room for 536, so a chunk of 16000 is cut
            // to 536. The inner min keeps the unsigned subtraction from wrapping.
            const auto room = kMaxErrorBody - std::min(kMaxErrorBody, transfer.response.body.size());
            transfer.response.body.append(data, std::min(room, length));
            // Reports the whole chunk as taken even when it was cut, so that curl goes on and the
            // status becomes the error.
            return length;
        }
        for (std::size_t written = 0; written < length;) {
            // write may take fewer bytes than asked, so the loop continues from where it stopped;
            // an interrupted call is simply repeated.
            const auto n = ::write(transfer.fd, data + written, length - written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                transfer.writeFailed = true;
                // Taking less than the chunk makes curl end the transfer; the flag tells
                // finishAttempt that the file was the cause.
                return 0;
            }
            written += static_cast<std::size_t>(n);
        }
        reportProgress(transfer, length);
        return length;
    }

    // Updates the shared numbers for each chunk written and queues a callback unless one is
    // already waiting.
    static void reportProgress(Transfer& transfer, std::size_t length) {
        if (!transfer.download.progress) return;
        curl_off_t total = -1;
        curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
        auto& box = *transfer.progress;
        std::lock_guard lock(box.mutex);
        box.latest.received += static_cast<std::int64_t>(length);
        // curl gives -1 for a length the server did not announce.
        box.latest.expected = total >= 0 ? std::optional<std::int64_t>(total) : std::nullopt;
        box.latest.elapsed = std::chrono::steady_clock::now() - transfer.start;
        // The waiting callback reads the numbers when it runs, so it will include this chunk.
        if (box.queued) return;
        box.queued = true;
        transfer.queue->async([progress = transfer.progress, callback = transfer.download.progress] {
            DownloadProgress latest;
            {
                std::lock_guard lock(progress->mutex);
                latest = progress->latest;
                // Cleared under the lock in the same step as the copy, so a chunk that arrives
                // while the callback runs queues a new one.
                progress->queued = false;
            }
            callback(latest);
        });
    }

    // Takes the handle out of the multi handle before freeing it, and frees the header list only
    // after the handle that points to it. Calling it again does nothing, which finishAttempt and
    // complete rely on.
    void releaseEasy(Transfer& transfer) {
        if (transfer.easy != nullptr) {
            curl_multi_remove_handle(multi_, transfer.easy);
            curl_easy_cleanup(transfer.easy);
            transfer.easy = nullptr;
        }
        curl_slist_free_all(transfer.headerList);
        transfer.headerList = nullptr;
    }

    // Turns curl's result into a response, then completes the transfer or asks the retrier about
    // the error.
    void finishAttempt(Transfer& transfer, CURLcode result) {
        HttpResponse& response = transfer.response;
        long status = 0;
        long osErrno = 0;
        char* effectiveUrl = nullptr;
        curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_getinfo(transfer.easy, CURLINFO_OS_ERRNO, &osErrno);
        curl_easy_getinfo(transfer.easy, CURLINFO_EFFECTIVE_URL, &effectiveUrl);
        response.status = status;
        // Copied now, because the text belongs to the handle that releaseEasy frees.
        if (effectiveUrl != nullptr) response.url = effectiveUrl;
        // Checked first, since curl's result would only repeat that the write callback stopped.
        if (transfer.writeFailed) {
            response.error = makeURLError(URLError::cannotWriteToFile, "Cannot write the downloaded file", response.url);
        } else if (result != CURLE_OK) {
            response.error = mapCurlError(result, osErrno, transfer.errorBuffer.data(), response.url);
        } else if ((transfer.options.validateStatus || transfer.isDownload) && !isSuccess(status)) {
            // A download needs a 2xx status even without validateStatus, because only then was its
            // body written to the file.
            response.error = makeStatusError(status, response.url);
        }
        releaseEasy(transfer);

        if (!response.error || !transfer.options.retrier) {
            // Placing the file can itself set an error; that one goes straight to the caller
            // without a retry.
            if (!response.error && transfer.isDownload) placeDownload(transfer);
            complete(transfer);
            return;
        }
        transfer.attemptError = response.error;
        const auto serial = transfer.serial;
        // Uses later and not hereOrLater: a decision given at once is still queued, so the
        // transfer, its retrier and the references passed here stay alive until retry returns.
        transfer.options.retrier->retry(transfer.current, response, *response.error,
                                        later([this, serial](RetryDecision decision) {
                                            Transfer* transfer = find(serial);
                                            if (!transfer) return;
                                            if (decision.retry) {
                                                beginAttempt(*transfer);
                                                return;
                                            }
                                            // Without an error from the retrier, the attempt's own
                                            // error stays in the response.
                                            if (decision.error) transfer->response.error = std::move(decision.error);
                                            complete(*transfer);
                                        }));
    }

    // Moves the finished file to where the caller wants it. On failure it sets the response's
    // error and keeps the temporary name, so complete() deletes the file.
    void placeDownload(Transfer& transfer) {
        HttpResponse& response = transfer.response;
        ::close(transfer.fd);
        // Keeps complete() from closing the same number again, which may by then belong to another
        // file.
        transfer.fd = -1;
        if (!transfer.download.destination) {
            response.file = transfer.temporaryFile;
            // Forgetting the name passes the file to the caller; otherwise complete() would delete
            // it.
            transfer.temporaryFile.clear();
            return;
        }
        // Runs on the worker thread, so a slow function here holds up all other transfers.
        const std::filesystem::path target = transfer.download.destination(response);
        std::error_code error;
        if (transfer.download.createDirectories && target.has_parent_path()) {
            std::filesystem::create_directories(target.parent_path(), error);
        }
        if (std::filesystem::exists(target, error)) {
            if (!transfer.download.replaceExisting || !std::filesystem::remove(target, error)) {
                response.error = makeURLError(URLError::cannotCreateFile,
                                              fmt::format("A file is already at {}", target.string()), response.url);
                return;
            }
        }
        std::filesystem::rename(transfer.temporaryFile, target, error);
        // A rename cannot cross file systems, which is likely when the temporary folder is on
        // another one. The copy leaves the temporary file behind for complete() to delete.
        if (error == std::errc::cross_device_link) {
            error.clear();
            std::filesystem::copy_file(transfer.temporaryFile, target, error);
        }
        if (error) {
            response.error = makeURLError(URLError::cannotCreateFile,
                                          fmt::format("Cannot place the download at {}: {}", target.string(),
                                                      error.message()),
                                          response.url);
            return;
        }
        response.file = target;
    }

    void cancel(std::uint64_t serial) {
        if (Transfer* transfer = find(serial)) endCancelled(*transfer);
    }

    // Ends a transfer at any stage: waiting for its adapter, running in curl, or waiting for its
    // retrier.
    void endCancelled(Transfer& transfer) {
        releaseEasy(transfer);
        // The current request is still empty if the first adapter has not answered yet, so the
        // original one supplies the URL.
        transfer.response.error = makeURLError(URLError::cancelled, "cancelled", transfer.current.url.empty()
                                                                                    ? transfer.original.url
                                                                                    : transfer.current.url);
        complete(transfer);
    }

    // Delivers the reply and forgets the transfer; nothing reaches the caller after this.
    void complete(Transfer& transfer) {
        releaseEasy(transfer);
        if (transfer.fd >= 0) ::close(transfer.fd);
        if (!transfer.temporaryFile.empty()) {
            std::error_code ignored;
            std::filesystem::remove(transfer.temporaryFile, ignored);
        }
        // Moved out because the erase below destroys the transfer; the caller's reference is
        // dangling after that.
        HttpResponse response = std::move(transfer.response);
        response.attempts = transfer.attempts;
        response.duration = std::chrono::steady_clock::now() - transfer.start;
        transfer.queue->async([completion = std::move(transfer.completion), response = std::move(response)] {
            completion(response);
        });
        transfers_.erase(transfer.serial);
    }

    HttpClientConfiguration configuration_;
    // curl holds a raw pointer to this list, so it must live as long as any handle.
    Certificates extraCertificates_;
    CURLM* multi_ = nullptr;
    std::thread thread_;
    // Atomic because hereOrLater compares it on whatever thread an answer arrives.
    std::atomic<std::thread::id> worker_{};
    std::atomic<std::uint64_t> nextSerial_{1};

    // Guards commands_ and stopping_, which calling threads share with the worker.
    std::mutex mutex_;
    std::deque<std::function<void()>> commands_;
    bool stopping_ = false;

    std::map<std::uint64_t, std::unique_ptr<Transfer>> transfers_;  // worker thread only
};

// Loads the extra certificates before it makes the engine, so a bad CA file returns an error with
// no thread started.
foundation::Expected<std::shared_ptr<HttpClient>> HttpClient::make(HttpClientConfiguration configuration) {
    static std::once_flag globalInit;
    // curl's global setup has to be done before the first multi handle is made, and once is enough
    // for all clients.
    std::call_once(globalInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    Certificates certificates;
    if (!configuration.extraCaFile.empty()) {
        auto loaded = loadCertificates(configuration.extraCaFile);
        if (!loaded) return foundation::fail(loaded.error());
        certificates = std::move(*loaded);
    }
    auto engine = std::make_shared<Engine>(std::move(configuration), std::move(certificates));
    return std::shared_ptr<HttpClient>(new HttpClient(std::move(engine)));
}

HttpClient::HttpClient(std::shared_ptr<Engine> engine) : engine_(std::move(engine)) {}

// Shuts down explicitly instead of leaving it to the engine's destructor, since a task being
// cancelled may hold the engine for a moment longer.
HttpClient::~HttpClient() { engine_->shutdown(); }

std::shared_ptr<HttpTask> HttpClient::send(HttpRequest request, Completion completion, RequestOptions options) {
    auto transfer = std::make_unique<Engine::Transfer>();
    // Read before options is moved away two lines below. The queue is kept as a plain pointer, so
    // it must live until the completion has been put on it.
    transfer->queue = options.queue ? options.queue : &foundation::DispatchQueue::main();
    transfer->original = std::move(request);
    transfer->options = std::move(options);
    transfer->completion = std::move(completion);
    return engine_->submit(std::move(transfer));
}

std::shared_ptr<HttpTask> HttpClient::download(HttpRequest request, DownloadOptions options, Completion completion) {
    auto transfer = std::make_unique<Engine::Transfer>();
    transfer->queue = options.queue ? options.queue : &foundation::DispatchQueue::main();
    transfer->original = std::move(request);
    transfer->isDownload = true;
    transfer->download = std::move(options);
    // Made even without a progress callback; it costs little and stays with the transfer for all
    // attempts.
    transfer->progress = std::make_shared<ProgressBox>();
    transfer->completion = std::move(completion);
    return engine_->submit(std::move(transfer));
}

}  // namespace net
