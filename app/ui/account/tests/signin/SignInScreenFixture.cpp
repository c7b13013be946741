/*
 * Sets up the sign-in screen's surroundings for a test and plays the parts outside the app.
 * Construction replaces the shared OAuth service and the shared alerts, and destruction takes the
 * screen down before it removes them again. A test shows the screen, lets a click send an address
 * to the browser, and submits the form for that address over HTTP to obtain the redirect. The
 * waiting helpers drive both the app's main queue and Qt's events, since replies and the browser's
 * record arrive while the test runs.
 */
#include "SignInScreenFixture.h"

#include "api/OAuthService.h"
#include "appkit/Alert.h"
#include "appkit/testing/SheetProbe.h"
#include "foundation/PreservedPreferences.h"
#include "foundation/URLComponents.h"
#include "net/HttpClient.h"

#include <QCoreApplication>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <future>

namespace korvex::test {

SignInScreenFixture::SignInScreenFixture() {
    // The browser's desktop folders move the configuration home; the secrets stay in the test's.
    ::setenv("KORVEX_SECRETS_FILE", (home_.configHome() / "KorvexVPN" / "secrets.plist").c_str(), 1);
    // The shared service outlives a single call, so it holds the networking weakly and does not
    // keep it alive; once that is gone the service gets a null client.
    OAuthService::setShared(std::make_shared<OAuthService>(
        backend_->host(), "korvexpartner://auth/callback", "QA",
        [network = std::weak_ptr(networking_)] {
            auto shared = network.lock();
            return shared ? shared->sharedClient() : nullptr;
        }));
    SignInAlerts::setShared(sheets_);
}

// The order matters: the sheet ends and queued work runs while the screen exists, then the screen
// is deleted and its remaining work runs while the shared service and alerts are still in place.
SignInScreenFixture::~SignInScreenFixture() {
    if (auto* sheet = window_->attachedSheet()) window_->endSheet(sheet);
    runUntilIdle();
    delete screen_.data();
    runUntilIdle();
    OAuthService::setShared(nullptr);
    SignInAlerts::setShared(nullptr);
    ::unsetenv("KORVEX_SECRETS_FILE");
}

LoginViewController* SignInScreenFixture::showScreen() {
    screen_ = new LoginViewController(LoginModel::makeDefault());
    window_->setContentViewController(screen_);
    runUntilIdle();
    return screen_;
}

// Runs the queue and Qt's events, tests the condition, then lets the loop wait up to 20 ms before
// the next round. The condition may be called several times, so it must stand repetition; it gets
// one last try after the deadline.
bool SignInScreenFixture::waitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        runUntilIdle();
        QCoreApplication::processEvents();
        if (done()) return true;
        loop().runUntil(done, std::chrono::milliseconds(20));
    }
    runUntilIdle();
    return done();
}

// Runs the loop for a little over 400 ms of real time. Meant for tests that expect nothing to
// happen and so have no condition to wait for.
void SignInScreenFixture::settleBackend() {
    const auto start = std::chrono::steady_clock::now();
    loop().runUntil([&] { return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(400); },
                    std::chrono::seconds(2));
    runUntilIdle();
}

QString SignInScreenFixture::lastOpenedAddress() const {
    auto lines = browser_.openedAddresses().split('\n', Qt::SkipEmptyParts);
    return lines.isEmpty() ? QString() : lines.back();
}

// Posts the form to the address the browser was last given and waits for the answer. No address,
// no reply in time, a status other than 200 or a body without a redirect string gives an empty
// result.
std::optional<QUrl> SignInScreenFixture::submitSignInForm(const std::string& email, const std::string& password) {
    const auto address = lastOpenedAddress().toStdString();
    if (address.empty()) return std::nullopt;
    net::HttpRequest request;
    request.method = "POST";
    request.url = address;
    request.headers.set("Content-Type", "application/x-www-form-urlencoded");
    request.headers.set("Accept", "application/json");
    request.body = "username=" + URLComponents::percentEncodeQueryPart(email) +
                   "&password=" + URLComponents::percentEncodeQueryPart(password);
    std::promise<net::HttpResponse> answered;
    auto reply = answered.get_future();
    networking_->sharedClient()->send(std::move(request),
                                      [&answered](const net::HttpResponse& response) { answered.set_value(response); });
    std::optional<net::HttpResponse> response;
    waitFor([&] {
        // A future can be read once, but waitFor may ask again after success, so the reply is kept
        // and checked first.
        if (response) return true;
        if (reply.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) return false;
        response = reply.get();
        return true;
    });
    if (!response || response->status != 200) return std::nullopt;
    // With exceptions off, a body that is not JSON becomes a discarded value, which the
    // is_object() test below turns into an empty result.
    const auto json = nlohmann::json::parse(response->body, nullptr, false);
    if (!json.is_object() || !json.contains("redirect") || !json["redirect"].is_string()) return std::nullopt;
    return QUrl(QString::fromStdString(json["redirect"].get<std::string>()));
}

QString SignInScreenFixture::alertMessage() {
    appkit::Window* sheet = appkit::testing::sheetOn(window_.get());
    // A sheet that is no alert, such as the account picker, must read as empty here, because tests
    // use this to tell the two apart.
    appkit::Alert* alert = sheet ? appkit::Alert::forWindow(sheet) : nullptr;
    return alert ? alert->informativeText() : QString();
}

QString SignInScreenFixture::alertTitle() {
    appkit::Window* sheet = appkit::testing::sheetOn(window_.get());
    appkit::Alert* alert = sheet ? appkit::Alert::forWindow(sheet) : nullptr;
    return alert ? alert->messageText() : QString();
}

void SignInScreenFixture::storeAccounts(const std::vector<VPNAccount>& accounts) {
    PreservedPreferences::makeStandard().setVpnAccounts(accounts);
}

}  // namespace korvex::test
