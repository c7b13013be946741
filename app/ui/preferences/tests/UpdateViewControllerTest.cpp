// The update road against the local backend: a real download over loopback HTTPS, a real
// detached signature checked against a release chain made for the test.

#include "PreferencesFixture.h"

#include "api/Endpoint.h"
#include "api/Networking.h"
#include "api/testing/LocalBackendClient.h"
#include "appkit/Workspace.h"
#include "codesign/DevelopmentChain.h"
#include "foundation/BundleConfiguration.h"
#include "foundation/PreservedPreferences.h"
#include "preferences/AboutViewController.h"
#include "preferences/UpdateViewController.h"
#include "support/backend/UpdatePackages.h"

#include <QLabel>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

namespace korvex::test {
namespace {

using namespace std::chrono_literals;
using korvex::testing::IvCase;
using korvex::testing::localBackendConfiguration;
using korvex::testing::makeBackendKeys;
using korvex::testing::testDeviceEnvironment;
using korvex::testing::testPki;

// Joins a local backend, a Networking instance that trusts this fixture's release chain, and an
// update page in a window. Networking is also installed as the shared instance before the page is
// created. A test serves a package, clicks the install button, and then watches the sheet text,
// the download folder, opened_ and the termination flag.
class UpdateRoadTest : public PreferencesFixture {
protected:
    UpdateRoadTest() {
        keys_ = makeBackendKeys(IvCase::Upper);
        backend_ = std::make_unique<support::LocalBackend>(testPki().server(), keys_);
        const auto chainFile = home_.path() / "release-chain.pem";
        // The chain file is written before Networking::make() is given its path in the
        // configuration.
        writeChain(chainFile);
        auto configuration = localBackendConfiguration(*backend_, keys_);
        configuration.updateSigningChainFile = chainFile;
        auto made = Networking::make({.configuration = configuration,
                                      .environment = testDeviceEnvironment(),
                                      .downloadDirectory = downloads()});
        EXPECT_TRUE(made.has_value());
        networking_ = *made;
        Networking::setShared(networking_);
        // Records the URL instead of opening it, so no real installer starts. Returning true
        // reports the opening as successful.
        appkit::Workspace::shared().setURLOpener([this](const QUrl& url) {
            opened_.push_back(url);
            return true;
        });
        page_ = new UpdateViewController;
        page_->setReleaseNote(QString());
        page_->setAvailableVersion("2.0.0");
        window_->setContentViewController(page_);
        runUntilIdle();
    }
    ~UpdateRoadTest() override {
        // The opener captures this fixture, so it is replaced before the fixture goes away.
        appkit::Workspace::shared().setURLOpener({});
        endSheets();
        // Networking is let go before the backend it talks to, first the shared reference and then
        // the fixture's own.
        Networking::setShared(nullptr);
        networking_.reset();
        backend_.reset();
        runUntilIdle();
    }

    // Joins the three certificates into one PEM file, leaf first and root last. It must return
    // void because ASSERT_TRUE leaves the function with a plain return.
    void writeChain(const std::filesystem::path& file) {
        const auto folder = home_.path() / "release";
        ASSERT_TRUE(release_.save(folder));
        std::ofstream out(file);
        for (const char* part : {"leaf.pem", "intermediate.pem", "root.pem"}) {
            std::ifstream in(folder / part);
            out << in.rdbuf();
        }
    }
    std::filesystem::path downloads() const { return home_.dataHome() / "KorvexVPN"; }
    // Counts the direct entries of the download folder, so a subfolder counts as one whatever it
    // holds. A folder that does not exist yet counts as 0.
    std::size_t filesDownloaded() const {
        std::error_code ec;
        if (!std::filesystem::exists(downloads(), ec)) return 0;
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(downloads()), {}));
    }
    std::string packagePath() const { return std::string(path(Endpoint::DownloadUpdate)); }
    // Signs with release_, the chain that Networking was configured to trust, unless the signing
    // mode asks for something else. A chunk size and an interval slow the transfer down, so that a
    // test can observe or interrupt it midway.
    support::UpdatePackage serve(support::PackageSigning signing, std::size_t chunk = 0,
                                 std::chrono::milliseconds interval = 0ms, const std::string& version = "2.0.0") {
        auto package = support::makeUpdatePackage(release_, signing, 48 * 1024, version);
        support::serveUpdatePackage(*backend_, packagePath(), package, chunk, interval);
        return package;
    }
    // Keeps the event loop turning, which replies and sheets need in order to arrive, and gives up
    // after 20 seconds. Callers have to check the result.
    bool waitFor(const std::function<bool()>& done) { return loop().runUntil(done, 20s); }
    // Reads the preferences anew on each call, so it shows what the page has stored and not a copy
    // held by the test.
    bool isInstallNow() const { return PreservedPreferences::makeStandard().isInstallNow(); }

    support::BackendKeys keys_;
    std::unique_ptr<support::LocalBackend> backend_;
    std::shared_ptr<Networking> networking_;
    // Made by a member initializer, so it is ready when the constructor body calls writeChain().
    codesign::DevelopmentChain release_ = codesign::DevelopmentChain::generate("KorvexVPN Release");
    std::vector<QUrl> opened_;
    UpdateViewController* page_ = nullptr;
};

TEST(UpdateRemainingText, InfinityThenMinutesAndSecondsSpelledOut) {
    struct Case {
        std::optional<double> seconds;
        const char* text;
    };
    // 125 seconds is 2 * 60 + 5 and gives both parts. 60 keeps its "0 seconds", while anything
    // below a minute drops the minutes. A value of 1 takes the singular. An unknown or infinite
    // time shows the infinity sign, and NaN keeps the text passed as the second argument.
    const std::vector<Case> cases{
        {std::nullopt, "∞"},
        {std::numeric_limits<double>::infinity(), "∞"},
        {125, "About 2 minutes, 5 seconds remaining"},
        {61, "About 1 minute, 1 second remaining"},
        {60, "About 1 minute, 0 seconds remaining"},
        {5, "About 5 seconds remaining"},
        {1, "About 1 second remaining"},
        {std::nan(""), "previous"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(UpdateViewController::remainingText(c.seconds, "previous"), QString::fromUtf8(c.text));
    }
}

TEST_F(UpdateRoadTest, AVerifiedPackageGoesToTheInstallerAndTheAppQuitsAfterProgress) {
    // Sent 8 KiB at a time with 20 ms between chunks, so that the page has progress to report
    // before the download ends.
    const auto package = serve(support::PackageSigning::Signed, 8 * 1024, 20ms);
    std::vector<QString> remaining;
    std::vector<double> fractions;
    // Takes samples only while downloading, so values from the reset state after the end do not
    // get into the lists.
    QObject::connect(page_, &UpdateViewController::stateChanged, page_, [&] {
        if (page_->downloading()) {
            remaining.push_back(page_->timeRemaining());
            fractions.push_back(page_->downloadProgress());
        }
    });
    page_->installButton()->click();
    // No loop has run since the click, so these three checks show that the page sets its state,
    // the stored flag and the first text within the click itself.
    EXPECT_TRUE(page_->downloading());
    EXPECT_TRUE(isInstallNow());
    EXPECT_EQ(page_->timeRemaining(), UpdateViewController::calculating);
    ASSERT_TRUE(waitFor([&] { return !opened_.empty(); }));
    ASSERT_EQ(opened_.size(), 1u);
    const auto file = std::filesystem::path(opened_[0].toLocalFile().toStdString());
    // What is opened is the verified bytes, in a folder only this user may enter.
    EXPECT_EQ(file.parent_path().parent_path(), downloads());
    // perms::all covers the set-user-ID, set-group-ID and sticky bits as well, so only a mode of
    // exactly 0700 passes.
    EXPECT_EQ(std::filesystem::status(file.parent_path()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    std::ifstream opened(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(opened), {}), package.bytes);
    // The one remaining entry is the private folder that holds the opened file.
    EXPECT_EQ(filesDownloaded(), 1u) << "the download itself is gone";
    EXPECT_TRUE(application_->hasTerminated());
    EXPECT_FALSE(page_->downloading());
    EXPECT_FALSE(isInstallNow());
    ASSERT_FALSE(fractions.empty());
    EXPECT_GT(fractions.back(), 0.0);
    // The first text is the "calculating" one, so it is enough that a later sample spelled out a
    // time.
    bool spelled = false;
    for (const auto& text : remaining) spelled = spelled || text.endsWith(" remaining");
    EXPECT_TRUE(spelled);
    // The detached signature is fetched from the package's path with ".sig" added, and only once
    // per install.
    EXPECT_EQ(backend_->received(packagePath() + ".sig").size(), 1u);
}

TEST_F(UpdateRoadTest, AnUnverifiedPackageIsDeletedAndTheUserIsTold) {
    for (const auto signing : {support::PackageSigning::Unsigned, support::PackageSigning::OtherSigner,
                               support::PackageSigning::Tampered}) {
        SCOPED_TRACE(static_cast<int>(signing));
        serve(signing);
        page_->installButton()->click();
        // Sheet text is the sign that the check has finished. That is why each round ends its
        // sheets: a leftover one would satisfy this wait at once in the next round.
        ASSERT_TRUE(waitFor([&] { return !sheetText().isEmpty(); }));
        EXPECT_TRUE(sheetText().contains("could not be verified")) << sheetText().toStdString();
        // Zero entries means that neither the download nor a private folder for it was left
        // behind.
        EXPECT_EQ(filesDownloaded(), 0u);
        EXPECT_TRUE(opened_.empty());
        EXPECT_FALSE(application_->hasTerminated());
        EXPECT_FALSE(page_->downloading());
        EXPECT_FALSE(isInstallNow());
        endSheets();
    }
}

// A package the pinned chain signed, but no newer than the running app (an
// older release served again), is refused with a sheet of its own.
TEST_F(UpdateRoadTest, AValidlySignedPackageThatIsNotNewerIsRefused) {
    const auto running = BundleConfiguration::shortVersion().value_or("");
    // The expected sheet text below spells out 1.0.0, so the test stops here if the running
    // version is another one.
    ASSERT_EQ(running, "1.0.0");
    // Covers an older version, the same version, and a pre-release: with the tilde, 1.0.0~rc1
    // ranks below 1.0.0, so it is not newer either.
    for (const char* version : {"0.9.0", "1.0.0", "1.0.0~rc1"}) {
        SCOPED_TRACE(version);
        serve(support::PackageSigning::Signed, 0, 0ms, version);
        page_->installButton()->click();
        ASSERT_TRUE(waitFor([&] { return !sheetText().isEmpty(); }));
        EXPECT_TRUE(sheetText().contains(QString("The downloaded update (version %1) is not newer than this app "
                                                 "(version 1.0.0) and was deleted.")
                                             .arg(version)))
            << sheetText().toStdString();
        // These packages carry a good signature, so the refusal has to come from the version
        // comparison and not from the signature check.
        EXPECT_FALSE(sheetText().contains("could not be verified"));
        EXPECT_EQ(filesDownloaded(), 0u);
        EXPECT_TRUE(opened_.empty());
        EXPECT_FALSE(application_->hasTerminated());
        EXPECT_FALSE(page_->downloading());
        endSheets();
    }
}

TEST_F(UpdateRoadTest, ADownloadErrorIsShownAndInstallNowWorksAgain) {
    backend_->script(packagePath(), {support::ScriptedResponse{.status = 500, .body = "down"}});
    page_->installButton()->click();
    ASSERT_TRUE(waitFor([&] { return !sheetText().isEmpty(); }));
    EXPECT_TRUE(sheetText().contains("Update not downloaded")) << sheetText().toStdString();
    EXPECT_FALSE(page_->downloading());
    // The button has to be usable again after a failure, or the user could not retry.
    EXPECT_TRUE(page_->installButton()->isEnabled());
    EXPECT_FALSE(isInstallNow());
}

TEST_F(UpdateRoadTest, CancelAndNetworkLossStopTheDownloadAndLeaveNothing) {
    for (const bool networkLoss : {false, true}) {
        SCOPED_TRACE(networkLoss ? "network loss" : "cancel");
        // 1 KiB every 100 ms is at most about 10 KiB a second, which leaves time to stop the
        // transfer while it is running.
        serve(support::PackageSigning::Signed, 1024, 100ms);
        page_->installButton()->click();
        // Waits for the first bytes, so that the stop hits a running transfer and not one that is
        // still starting.
        ASSERT_TRUE(waitFor([&] { return page_->downloadProgress() > 0.0; }));
        ASSERT_TRUE(page_->requestId());
        if (networkLoss) {
            networking_->reachabilityChanged(net::ReachabilityStatus::notReachable);
        } else {
            page_->cancelButton()->click();
        }
        runUntilIdle();
        EXPECT_FALSE(page_->requestId());
        EXPECT_FALSE(page_->downloading());
        EXPECT_FALSE(isInstallNow());
        // The page resets its own state first and the transfer winds down afterwards. The folder
        // is checked only once no download is running, because until then a partial file could
        // still be there.
        EXPECT_TRUE(waitFor([&] { return networking_->runningDownloads() == 0; }));
        runUntilIdle();
        EXPECT_EQ(filesDownloaded(), 0u);
        EXPECT_TRUE(opened_.empty());
        if (networkLoss) {
            EXPECT_TRUE(sheetText().contains("Download was interrupted")) << sheetText().toStdString();
        } else {
            // The user asked for this stop, so no sheet explains it; a lost network does get one.
            EXPECT_EQ(sheetText(), "");
            // A second Cancel with nothing running only clears the flag.
            page_->cancelButton()->click();
            EXPECT_FALSE(isInstallNow());
        }
        endSheets();
    }
    // After the download ended, a lost network shows nothing.
    networking_->reachabilityChanged(net::ReachabilityStatus::notReachable);
    runUntilIdle();
    EXPECT_EQ(sheetText(), "");
}

TEST_F(UpdateRoadTest, WhileConnectedNothingIsDownloaded) {
    // The state is set before the click, because the page decides at that moment whether a
    // download may start.
    setVPNState(kelvosdk::KelvoVPNState::Connected);
    page_->installButton()->click();
    runUntilIdle();
    EXPECT_TRUE(sheetText().contains("Please disconnect")) << sheetText().toStdString();
    EXPECT_FALSE(page_->downloading());
    EXPECT_FALSE(isInstallNow());
    EXPECT_EQ(networking_->runningDownloads(), 0u);
}

TEST_F(UpdateRoadTest, AboutShowsTheVersionAndRefusesTheCheckWhileConnected) {
    auto* about = new AboutViewController;
    // Takes the place of the update page as the window's content, so this test does not use page_
    // again.
    window_->setContentViewController(about);
    runUntilIdle();
    EXPECT_EQ(about->versionLabel()->text(), "Version 1.0.0");

    const std::string versionPath = std::string(path(Endpoint::CheckUpdateMac));
    setVPNState(kelvosdk::KelvoVPNState::Connected);
    about->checkButton()->click();
    runUntilIdle();
    EXPECT_TRUE(sheetText().contains("Please disconnect first to check for updates")) << sheetText().toStdString();
    // The refusal comes before any progress view is created, so there is still none.
    EXPECT_EQ(about->updateView(), nullptr);
    endSheets();

    setVPNState(kelvosdk::KelvoVPNState::Disconnected);
    about->checkButton()->click();
    // The progress alert with its accessory shows at once, before any reply.
    ASSERT_NE(about->updateView(), nullptr);
    EXPECT_EQ(about->updateView()->message(), QString("Looking for a newer version of KorvexVPN…"));
    EXPECT_TRUE(sheetText().contains("Checking for updates")) << sheetText().toStdString();
    EXPECT_TRUE(waitFor([&] { return !backend_->received(versionPath).empty(); }));
    // One click sends one request. The test stops at the request and does not look at the reply.
    EXPECT_EQ(backend_->received(versionPath).size(), 1u);
}

}  // namespace
}  // namespace korvex::test
