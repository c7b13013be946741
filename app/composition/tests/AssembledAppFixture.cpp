/*
 * Runs the assembled app against a local backend and lets a test step it forward by hand. The
 * constructor starts the backend and writes the secrets that point to it, startApp seeds stored
 * state and launches, and waitFor and settle move the main loop, the SDK and Qt along.
 * Notifications collect in one list that tests count or clear. The destructor takes the app down
 * before the backend it talks to.
 */
#include "AssembledAppFixture.h"

#include "api/UserAuthentication.h"
#include "api/testing/LocalBackendClient.h"
#include "appkit/Window.h"
#include "composition/CompositionRoot.h"
#include "foundation/Bundle.h"
#include "foundation/FileUtilities.h"
#include "foundation/PreservedPreferences.h"
#include "foundation/PropertyList.h"
#include "foundation/User.h"
#include "foundation/UserDefaults.h"
#include "kelvosdk/testing/KelvoControl.h"
#include "shell/MainWindowController.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>

#include <cstdlib>
#include <stdexcept>

namespace korvex::test {

namespace {

// Posted events go first, then whatever the platform has pending; with no waiting flag,
// processEvents returns once nothing is left.
void deliverQtEvents() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace

AssembledAppFixture::AssembledAppFixture() {
    keys_ = testing::makeBackendKeys();
    backend_ = std::make_unique<support::LocalBackend>(testing::testPki().server(), keys_);
    // Needs the keys and the running backend, since both the key material and the host go into the
    // file.
    writeSecrets();
    ::setenv("KORVEX_RUNTIME_DIR", home_.path().c_str(), 1);
    // The empty name subscribes to notifications whatever they are called, and it is in place
    // before startApp so that launch posts are counted too.
    token_ = foundation::NotificationCenter::defaultCenter().addObserver(
        "", [this](const foundation::Notification& n) { posted_.push_back(n); });
}

AssembledAppFixture::~AssembledAppFixture() {
    // Without a started session mainWindow is null, so a test that never launched skips this.
    if (auto* window = mainWindow())
        if (auto* sheet = window->attachedSheet()) window->endSheet(sheet);
    settle();
    // Every text shown during the road came from the table.
    const auto missed = foundation::Bundle::main().missedKeys();
    EXPECT_TRUE(missed.empty()) << "keys without text: " << [&] {
        std::string list;
        for (const auto& key : missed) list += key + " ";
        return list;
    }();
    // The session was built on the application, so it goes first. The observer is dropped next
    // because its callback writes to this fixture, and the SDK is drained while the backend still
    // exists.
    session_.reset();
    application_.reset();
    token_ = {};
    kelvosdk::KelvoControl::drain();
    backend_.reset();
}

void AssembledAppFixture::writeSecrets(const foundation::Dictionary& extra) {
    const auto host = backend_->host();
    foundation::Dictionary secrets{
        {"rsaPrivateKey", keys_.rsaPrivateKeyDerBase64},
        {"aesKey", keys_.aesKeyHex},
        {"aesIV", keys_.aesIvHex},
        {"memberAreaConstant", std::string("KVTEST")},
        {"analyticsToken", std::string("KvTest")},
        {"sdkSecretKey", std::string(40, 'a')},
        {"extraCaFile", testing::testPki().ca().certificate.string()},
        {"analyticsHost", "https://" + host},
    };
    for (const char* role : {"apiGatewayHost", "assetBucketHost", "remoteConfigurationHost", "updateHost",
                             "authenticationHost"})
        secrets.emplace(role, host);
    // Runs last and overwrites, so a test can replace a default role as well as add a new one.
    for (const auto& [role, value] : extra) secrets.insert_or_assign(role, value);
    const auto file = home_.configHome() / "KorvexVPN" / "secrets.plist";
    std::filesystem::create_directories(file.parent_path());
    const auto bytes = foundation::PropertyList::encode(secrets, foundation::PropertyListFormat::XML);
    // A missing file would only surface later as a confusing start failure, so the test stops
    // here.
    if (!bytes || !foundation::writeFileAtomically(file, *bytes, 0600)) throw std::runtime_error("no secrets file");
    ::unsetenv("KORVEX_SECRETS_FILE");
}

void AssembledAppFixture::startApp(Start start) {
    auto& qt = *qobject_cast<QApplication*>(QCoreApplication::instance());
    composition::configureApplication(qt);
    application_ = std::make_unique<appkit::Application>(
        qt, appkit::Application::Options{.installMainQueueDriver = false, .watchSleep = false});
    // The stored sign-in below must be complete before composition::startApp, which launches from
    // it.
    composition::installServices();
    if (start.signedIn) {
        auto& defaults = foundation::UserDefaults::standard();
        // The token set is dated back by tokenAge: 40 days puts it 3,456,000 seconds before now.
        testing::storeSignIn(*backend_, defaults,
                             foundation::Date{foundation::Date::now().secondsSince1970 -
                                              static_cast<double>(start.tokenAge.count())});
        auto user = User::makeStandard();
        user.setLoggedIn(true);
        user.setUuid("device-1");
        user.setVpnUsername(backend_->account().vpnUsername);
        // As an earlier run left it in the keyring beside the stored sign-in.
        user.setVpnPassword(backend_->account().vpnPassword);
        // An earlier run stored the account's status with it; without it the account gate
        // refuses a Connect pressed before the launch's account checks answer.
        user.setStatus(User::Status::Active);
        (void)defaults.set("UserPreferences.isUserNotMigratedToFA", false);
        PreservedPreferences::makeStandard().setVpnAccounts(std::vector<VPNAccount>{
            {.username = backend_->account().vpnUsername, .status = "active", .billingCycle = "monthly",
             .paymentGateway = "stripe", .expiryDate = "2030-01-01", .expiryReason = ""}});
    }
    session_ = composition::startApp(*application_);
    // With waitForStart false, the caller has to run the loop itself until session_->started
    // holds.
    if (!start.waitForStart) return;
    // The window shows first; the rest of the start, the launch sequence with it, follows.
    if (!waitFor([this] { return session_->started; })) throw std::runtime_error("the start did not complete");
}

// Each pass delivers Qt events and gives the SDK up to 50 ms before asking the predicate. The
// result is taken before the final settle, so work finished there can change the condition after
// true is returned.
bool AssembledAppFixture::waitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
    const bool held = loop().runUntil(
        [&] {
            deliverQtEvents();
            kelvosdk::KelvoControl::drain(std::chrono::milliseconds(50));
            return done();
        },
        limit);
    settle();
    return held;
}

// Work drained from the SDK can queue work on the main loop and the reverse, so the pair is
// repeated three times to let short chains finish.
void AssembledAppFixture::settle() {
    for (int i = 0; i < 3; ++i) {
        kelvosdk::KelvoControl::drain();
        runUntilIdle();
    }
}

// Counts from the last time posted_ was cleared, not from the start of the app.
std::size_t AssembledAppFixture::postedCount(const std::string& name) const {
    std::size_t count = 0;
    for (const auto& n : posted_) count += n.name == name ? 1 : 0;
    return count;
}

// Clearing posted_ after the dashboard was announced makes this wait for another announcement, or
// time out.
bool AssembledAppFixture::waitForTheStartsAccountChecks() {
    return waitFor([this] { return postedCount(std::string(UserAuthentication::ShowDashboard)) > 0; });
}

std::vector<nlohmann::json> AssembledAppFixture::ingested(const std::string& event) const {
    std::vector<nlohmann::json> found;
    for (const auto& request : backend_->received("/track")) {
        // An unparsable body becomes a discarded value, which the array check skips along with
        // other bodies that are not batches.
        const auto batch = nlohmann::json::parse(request.body, nullptr, false);
        if (!batch.is_array()) continue;
        for (const auto& item : batch)
            if (item.value("event", "") == event) found.push_back(item);
    }
    return found;
}

std::string AssembledAppFixture::shownTexts() {
    std::string texts;
    for (auto* widget : QApplication::allWidgets())
        if (auto* label = qobject_cast<QLabel*>(widget); label && label->isVisible() && !label->text().isEmpty())
            texts += "[" + label->text().toStdString() + "] ";
    return texts;
}

// Null before startApp and again once the session is reset, so callers check it first.
appkit::Window* AssembledAppFixture::mainWindow() const {
    return session_ ? session_->windowController->window() : nullptr;
}

}  // namespace korvex::test
