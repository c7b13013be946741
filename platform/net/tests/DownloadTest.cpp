/*
 * Checks downloads to disk against a loopback HTTPS server: where the file lands, what progress is
 * reported, and what is left behind after an error or a cancel. Each test scripts a route and
 * calls download(), which runs one transfer to its end on the manual main loop and gathers the
 * response, the progress reports and the number of destination calls in an Outcome. The client
 * keeps its temporary files in a scratch directory of its own, so a leftover partial file shows up
 * as a non-empty directory.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "HttpFixture.h"
#include "net/HttpError.h"
#include "net/SuggestedFileName.h"

namespace net::testing {
namespace {

using support::ScriptedResponse;

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Fills the buffer with a repeating letter pattern: the steps of 7 modulo 26 give a, h, o, v, c
// and so on, and since 7 and 26 share no factor all 26 letters appear before it repeats. Lost or
// shifted bytes are likelier to show than with a constant fill.
std::string payload(std::size_t size) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>('a' + (i * 7) % 26);
    return data;
}

class DownloadTest : public HttpFixture {
protected:
    void SetUp() override {
        // Has to run first: it starts the server and installs the main loop. The client it makes
        // is replaced below by one that uses scratch_.
        HttpFixture::SetUp();
        // Not created here, so a successful download also shows that a missing target folder is
        // made. The space in the name exercises path handling.
        folder_ = pki_.directory() / "Application Support";
        scratch_ = pki_.directory() / "scratch";
        std::filesystem::create_directories(scratch_);
        client_ = makeClient({.extraCaFile = pki_.ca().certificate, .temporaryDirectory = scratch_});
    }

    struct Outcome {
        HttpResponse response;
        std::vector<DownloadProgress> progress;
        // Set when a progress report arrives although the completion has already run.
        bool progressAfterCompletion = false;
        int destinationCalls = 0;
    };

    // Downloads into folder_ under the server's suggested name, made safe.
    Outcome download(const std::string& path, const std::function<void(Outcome&, HttpTask&)>& onProgress = {}) {
        Outcome outcome;
        std::optional<HttpResponse> done;
        // Captured by reference because it is assigned only when client_->download() returns,
        // after the callbacks have been built. A progress callback that uses the task relies on
        // that assignment having happened.
        std::shared_ptr<HttpTask> task;
        DownloadOptions options;
        options.destination = [&](const HttpResponse& head) {
            ++outcome.destinationCalls;
            return folder_ / safeFileName(suggestedFileName(head.headers).value_or(""));
        };
        options.progress = [&](const DownloadProgress& progress) {
            if (done) outcome.progressAfterCompletion = true;
            outcome.progress.push_back(progress);
            if (onProgress) onProgress(outcome, *task);
        };
        task = client_->download(get(server_->url(path)), options, [&](const HttpResponse& r) { done = r; });
        EXPECT_TRUE(loop_->runUntil([&] { return done.has_value(); }, 20s));
        // Runs whatever is still queued while the locals captured by reference are alive, so a
        // late progress report is recorded instead of being missed.
        loop_->runUntilIdle();
        outcome.response = done.value_or(HttpResponse{});
        return outcome;
    }

    bool scratchIsEmpty() const { return std::filesystem::is_empty(scratch_); }

    std::filesystem::path folder_;
    std::filesystem::path scratch_;
};

// The body goes out as 256 / 32 = 8 chunks with pauses between them, which gives progress a chance
// to be reported before the end. How many reports arrive is left open; the test asks for at least
// one, amounts that do not shrink, and a last report that covers the whole body.
TEST_F(DownloadTest, FileLandsUnderTheSuggestedNameWithProgressAlongTheWay) {
    const std::string body = payload(256 * 1024);
    server_->route("GET", "/apps/mac/KorvexVPN.pkg",
                   ScriptedResponse{.headers = {{"Content-Disposition", R"(attachment; filename="KorvexVPN.pkg")"}},
                                    .body = body,
                                    .contentType = "application/octet-stream",
                                    .chunkSize = 32 * 1024,
                                    .chunkInterval = 5ms});

    const Outcome outcome = download("/apps/mac/KorvexVPN.pkg");

    ASSERT_TRUE(outcome.response.ok()) << outcome.response.error->localizedDescription();
    ASSERT_EQ(outcome.response.file, folder_ / "KorvexVPN.pkg");
    EXPECT_EQ(readFile(*outcome.response.file), body);
    EXPECT_EQ(outcome.destinationCalls, 1);
    ASSERT_FALSE(outcome.progress.empty());
    EXPECT_FALSE(outcome.progressAfterCompletion);
    for (std::size_t i = 0; i < outcome.progress.size(); ++i) {
        const auto& p = outcome.progress[i];
        EXPECT_EQ(p.expected, static_cast<std::int64_t>(body.size()));
        EXPECT_GT(p.received, 0);
        EXPECT_TRUE(p.estimatedSecondsRemaining().has_value());
        if (i > 0) {
            EXPECT_GE(p.received, outcome.progress[i - 1].received);
        }
    }
    EXPECT_EQ(outcome.progress.back().received, static_cast<std::int64_t>(body.size()));
    EXPECT_DOUBLE_EQ(outcome.progress.back().fractionCompleted(), 1.0);
    // An empty optional does not equal 0.0, so this also requires that an estimate is present at
    // the end.
    EXPECT_EQ(outcome.progress.back().estimatedSecondsRemaining(), 0.0);
    EXPECT_TRUE(server_->requests()[0].header("Authorization") == std::nullopt);
    EXPECT_TRUE(scratchIsEmpty());
}

// An error reply is kept in memory as the response body, where the caller can read the server's
// message. The destination callback is not asked, no progress is reported, and nothing is written
// under the suggested name.
TEST_F(DownloadTest, ErrorStatusIsNotADownloadAndLeavesNoFile) {
    for (int status : {404, 500}) {
        SCOPED_TRACE(status);
        server_->route("GET", "/missing.pkg",
                       ScriptedResponse{.status = status,
                                        .headers = {{"Content-Disposition", R"(attachment; filename="missing.pkg")"}},
                                        .body = "not here"});
        const Outcome outcome = download("/missing.pkg");
        ASSERT_FALSE(outcome.response.ok());
        EXPECT_EQ(outcome.response.error->code, static_cast<std::int64_t>(HttpClientError::unacceptableStatusCode));
        EXPECT_EQ(outcome.response.status, status);
        EXPECT_EQ(outcome.response.body, "not here");
        EXPECT_FALSE(outcome.response.file.has_value());
        EXPECT_EQ(outcome.destinationCalls, 0);
        EXPECT_TRUE(outcome.progress.empty());
        EXPECT_FALSE(std::filesystem::exists(folder_ / "missing.pkg"));
        EXPECT_TRUE(scratchIsEmpty());
    }
}

// The full body would take 4 MiB / 16 KiB = 256 chunks at 50 ms, about 12.8 seconds, so cancelling
// from the first progress report comes well before the end. Zero destination calls shows that the
// target path is not asked for as soon as the headers and first data are in.
TEST_F(DownloadTest, CancelStopsTheDownloadAndLeavesNoFile) {
    server_->route("GET", "/big.pkg",
                   ScriptedResponse{.headers = {{"Content-Disposition", R"(attachment; filename="big.pkg")"}},
                                    .body = payload(4 * 1024 * 1024),
                                    .chunkSize = 16 * 1024,
                                    .chunkInterval = 50ms});
    const Outcome outcome = download("/big.pkg", [](Outcome&, HttpTask& task) { task.cancel(); });
    ASSERT_FALSE(outcome.response.ok());
    EXPECT_TRUE(isURLError(*outcome.response.error, URLError::cancelled));
    EXPECT_FALSE(outcome.progress.empty());
    EXPECT_LT(outcome.progress.back().received, 4 * 1024 * 1024);
    EXPECT_EQ(outcome.destinationCalls, 0);
    EXPECT_FALSE(std::filesystem::exists(folder_ / "big.pkg"));
    EXPECT_TRUE(scratchIsEmpty());
}

TEST_F(DownloadTest, ReplacesAFileAlreadyThere) {
    std::filesystem::create_directories(folder_);
    // The temporary stream is closed at the end of the statement, so the old content is on disk
    // before the download starts. Both texts are 13 bytes long, so only the content tells them
    // apart.
    std::ofstream(folder_ / "KorvexVPN.pkg") << "old installer";
    server_->route("GET", "/pkg",
                   ScriptedResponse{.headers = {{"Content-Disposition", R"(attachment; filename="KorvexVPN.pkg")"}},
                                    .body = "new installer"});
    const Outcome outcome = download("/pkg");
    ASSERT_TRUE(outcome.response.ok()) << outcome.response.error->localizedDescription();
    EXPECT_EQ(readFile(folder_ / "KorvexVPN.pkg"), "new installer");
}

// The parent components are dropped and the last one, evil.pkg, is kept, so the file lands
// directly in folder_ and the download still succeeds.
TEST_F(DownloadTest, HostileSuggestedNameStaysInTheFolder) {
    server_->route("GET", "/pkg",
                   ScriptedResponse{.headers = {{"Content-Disposition", R"(attachment; filename="../../evil.pkg")"}},
                                    .body = "payload"});
    const Outcome outcome = download("/pkg");
    ASSERT_TRUE(outcome.response.ok());
    EXPECT_EQ(outcome.response.file, folder_ / "evil.pkg");
    EXPECT_FALSE(std::filesystem::exists(pki_.directory() / "evil.pkg"));
}

// Chunked transfer carries no Content-Length, so the total is unknown until the stream ends.
// Expected size and remaining time therefore stay empty even in the last report, while the
// received count still reaches 65536.
TEST_F(DownloadTest, UnannouncedLengthGivesNoEstimate) {
    const std::string body = payload(64 * 1024);
    server_->route("GET", "/stream",
                   ScriptedResponse{.headers = {{"Content-Disposition", "attachment; filename=stream.bin"}},
                                    .body = body,
                                    .chunkSize = 8 * 1024,
                                    .chunkedTransfer = true});
    const Outcome outcome = download("/stream");
    ASSERT_TRUE(outcome.response.ok()) << outcome.response.error->localizedDescription();
    EXPECT_EQ(readFile(folder_ / "stream.bin"), body);
    ASSERT_FALSE(outcome.progress.empty());
    EXPECT_FALSE(outcome.progress.back().expected.has_value());
    EXPECT_FALSE(outcome.progress.back().estimatedSecondsRemaining().has_value());
    EXPECT_EQ(outcome.progress.back().received, static_cast<std::int64_t>(body.size()));
}

}  // namespace
}  // namespace net::testing
