/*
 * Runs the client's file download against replies scripted on a local backend and checks where the
 * file lands, what progress is reported, which headers go out, and how failure and cancellation
 * end. A test scripts the reply for the package path first and then calls the shared helper, which
 * starts the transfer, turns the event loop until the completion arrives and returns what the
 * callbacks recorded. Assertions then compare that record with the download folder and with the
 * requests the backend received.
 */
#include "ApiFixture.h"
#include "net/HttpError.h"

#include <fstream>

namespace korvex::testing {
namespace {

using support::ScriptedResponse;

class DownloadTest : public ApiFixture {
protected:
    // The result stays empty until the completion runs, which tells "not finished" from "finished
    // with an error". Estimates and fractions get one entry each per progress callback, so the
    // same index in both describes the same moment.
    struct Outcome {
        std::optional<foundation::Expected<std::filesystem::path>> result;
        std::vector<std::optional<double>> estimates;
        std::vector<double> fractions;
        std::string identifier;
    };

    // The callbacks write into a local by reference, so the loop has to be run to the completion
    // in here, before the record is returned.
    Outcome download(const std::function<void(const std::string&)>& started = {}) {
        Outcome outcome;
        outcome.identifier = networking_->download(
            Endpoint::DownloadUpdate,
            [&](const net::DownloadProgress& progress, std::optional<double> remaining) {
                outcome.fractions.push_back(progress.fractionCompleted());
                outcome.estimates.push_back(remaining);
            },
            [&](foundation::Expected<std::filesystem::path> file) { outcome.result = std::move(file); });
        EXPECT_EQ(networking_->runningDownloads(), 1u);
        // The hook runs before the loop is turned, while the transfer is still counted as running.
        // That is the moment the cancel test needs.
        if (started) started(outcome.identifier);
        EXPECT_TRUE(loop_->runUntil([&] { return outcome.result.has_value(); }, 20s));
        loop_->runUntilIdle();
        EXPECT_EQ(networking_->runningDownloads(), 0u);
        return outcome;
    }

    std::filesystem::path folder() const { return home_.dataHome() / "KorvexVPN"; }

    // The suggested file name travels in Content-Disposition. A body larger than 16 KiB arrives in
    // several chunks, 5 ms apart: 96 KiB makes six.
    static ScriptedResponse package(std::string name, std::string body) {
        return ScriptedResponse{.status = 200,
                                .headers = {{"Content-Disposition", "attachment; filename=\"" + name + "\""}},
                                .body = std::move(body),
                                .contentType = "application/octet-stream",
                                .chunkSize = 16 * 1024,
                                .chunkInterval = std::chrono::milliseconds(5)};
    }
};

TEST_F(DownloadTest, HostileSuggestedNameLandsAsAPlainFileWithProgressAndNoHeaders) {
    signIn();
    const std::string body(96 * 1024, 'p');
    // Of the suggested path only the last component, evil.pkg, may survive, and the file must sit
    // directly in the download folder.
    backend_->script("/apps/mac/KorvexVPN.pkg", {package("../../../.bashrc/../evil.pkg", body)});
    auto outcome = download();
    ASSERT_TRUE(outcome.result->has_value()) << outcome.result->error().localizedDescription();
    const auto file = **outcome.result;
    EXPECT_EQ(file.parent_path(), folder());
    EXPECT_EQ(file.filename(), "evil.pkg");
    EXPECT_EQ(std::filesystem::file_size(file), body.size());

    ASSERT_FALSE(outcome.estimates.empty());
    // No remaining time can be derived while nothing has arrived, so a fraction of zero goes with
    // an empty estimate and a larger one with a value of at least zero.
    for (std::size_t i = 0; i < outcome.fractions.size(); ++i) {
        if (outcome.fractions[i] <= 0.0) {
            EXPECT_FALSE(outcome.estimates[i].has_value());
        } else {
            ASSERT_TRUE(outcome.estimates[i].has_value());
            EXPECT_GE(*outcome.estimates[i], 0.0);
        }
    }
    EXPECT_DOUBLE_EQ(outcome.fractions.back(), 1.0);

    const auto sent = backend_->received("/apps/mac/KorvexVPN.pkg");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Host"), networking_->configuration().updateHost);
    // The account is signed in here, so a token exists and its absence from the request shows that
    // it was held back.
    EXPECT_FALSE(sent[0].header("Authorization").has_value());
    EXPECT_FALSE(sent[0].header("Token").has_value());
    EXPECT_TRUE(sent[0].query.empty());
}

TEST_F(DownloadTest, AnExistingFileIsKeptAndAnUnusableNameFallsBackToThePackageName) {
    std::filesystem::create_directories(folder());
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // the download looks for a free name.
    std::ofstream(folder() / "KorvexVPN.pkg") << "mine";
    // ".." yields no file name, so the name falls back to KorvexVPN.pkg. That one is taken, which
    // leads to KorvexVPN-1.pkg.
    backend_->script("/apps/mac/KorvexVPN.pkg", {package("..", "new package")});
    auto outcome = download();
    ASSERT_TRUE(outcome.result->has_value());
    EXPECT_EQ((*outcome.result)->filename(), "KorvexVPN-1.pkg");
    std::ifstream kept(folder() / "KorvexVPN.pkg");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "mine");
}

TEST_F(DownloadTest, OnlyA2xxReplyCountsAsDone) {
    backend_->script("/apps/mac/KorvexVPN.pkg", {ScriptedResponse{.status = 404, .body = "missing"}});
    auto outcome = download();
    ASSERT_FALSE(outcome.result->has_value());
    EXPECT_NE(outcome.result->error().domain, ApiErrorDomain);
    EXPECT_FALSE(std::filesystem::exists(folder() / "KorvexVPN.pkg"));
}

TEST_F(DownloadTest, CancelEndsTheDownloadWithTheClientsCancellation) {
    auto slow = package("KorvexVPN.pkg", std::string(256 * 1024, 's'));
    // 256 KiB in 1 KiB chunks every 50 ms takes about 13 seconds, so the cancel meets an
    // unfinished transfer.
    slow.chunkSize = 1024;
    slow.chunkInterval = std::chrono::milliseconds(50);
    backend_->script("/apps/mac/KorvexVPN.pkg", {slow});
    auto outcome = download([&](const std::string& identifier) { EXPECT_TRUE(networking_->cancelDownload(identifier)); });
    ASSERT_FALSE(outcome.result->has_value());
    EXPECT_TRUE(net::isURLError(outcome.result->error(), net::URLError::cancelled));
    // Once the download has ended its identifier is unknown, and a second cancel reports false.
    EXPECT_FALSE(networking_->cancelDownload(outcome.identifier));
}

}  // namespace
}  // namespace korvex::testing
