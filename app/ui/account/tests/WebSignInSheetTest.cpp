// The sign-in road on a machine with no browser for https: the session shows the web
// sign-in view as a sheet over the window, the user signs in on the identity server's
// page, and the redirect back to the app is caught there.

#include "account/OAuthWebViewController.h"
#include "api/OAuth2CodeGrant.h"
#include "api/testing/LocalBackendClient.h"
#include "appkit/WebAuthenticationSession.h"
#include "appkit/WebView.h"
#include "appkit/Window.h"
#include "appkit/testing/WebTesting.h"
#include "support/backend/LocalBackend.h"

#include <gtest/gtest.h>

#include <QPushButton>

#include <memory>
#include <optional>

namespace {

using appkit::WebAuthenticationSession;
using appkit::testing::waitUntil;
using korvex::OAuthWebViewController;

// Opens a session over a real window against a local https backend and keeps what its completion
// handler reported in called_, url_ and error_, which the tests then read.
class WebSignInSheet : public ::testing::Test {
protected:
    WebSignInSheet() {
        // Both settings are static, so the destructor puts them back to empty for whatever test
        // runs next in this process. The web view needs the test authority's certificate to accept
        // the backend's https page.
        OAuthWebViewController::installAsAuthenticationSheet();
        appkit::WebView::setExtraCaFile(pki_.ca().certificate);
        korvex::OAuth2Settings settings;
        settings.clientId = "----";
        settings.scope = "offline_access";
        settings.keychain = false;
        settings.authorizeUri = "https://" + backend_.host() +
                                "/oauth2/authorize?env=PRODUCTION&client_id=----&response_type=code"
                                "&redirect_uri=korvexvpn%3A%2F%2Fhome";
        grant_ = std::make_shared<korvex::OAuth2CodeGrant>(settings, nullptr);
        anchor_.setContentView(new QWidget);
        anchor_.resize(800, 700);
        anchor_.show();
    }
    ~WebSignInSheet() override {
        appkit::WebAuthenticationSession::setSheetFactory({});
        appkit::WebView::setExtraCaFile({});
    }

    // Starts a session from the grant's own address and returns once the page is revealed in the
    // sheet, so a test can use the form at once. A second call replaces the previous session.
    void start() {
        auto address = grant_->authorizeURL();
        ASSERT_TRUE(address);
        session_ = std::make_unique<WebAuthenticationSession>(
            QUrl(QString::fromStdString(*address)), "korvexvpn",
            [this](std::optional<QUrl> url, std::optional<foundation::Error> error) {
                called_ = true;
                url_ = std::move(url);
                error_ = std::move(error);
            });
        session_->setPresentationAnchor(&anchor_);
        ASSERT_TRUE(session_->start());
        sheet_ = qobject_cast<OAuthWebViewController*>(session_->sheet());
        ASSERT_NE(sheet_, nullptr);
        EXPECT_NE(anchor_.attachedSheet(), nullptr);
        // The page loads asynchronously; its title is read after the reveal, since before that
        // there may be no document to ask.
        ASSERT_TRUE(waitUntil([&] { return sheet_->isWebViewRevealed(); }));
        EXPECT_EQ(sheet_->webView()->title(), "Sign in");
    }

    // A cancel must have called the handler with no address and with the cancel code; another
    // error, or no call yet, does not count.
    bool cancelled() const {
        return called_ && !url_ && error_ && error_->code == WebAuthenticationSession::canceledLogin;
    }

    appkit::testing::DesktopFolders noBrowser_{false};
    // Declared before backend_, whose initialiser takes the server certificate from it.
    support::TestPki pki_;
    support::LocalBackend backend_{pki_.server(), korvex::testing::makeBackendKeys()};
    std::shared_ptr<korvex::OAuth2CodeGrant> grant_;
    appkit::Window anchor_;
    // Declared after anchor_ and so destroyed before it, because the session was given a pointer
    // to that window.
    std::unique_ptr<WebAuthenticationSession> session_;
    // Turns null when the sheet is deleted, which is how the first test sees that it is gone.
    QPointer<OAuthWebViewController> sheet_;
    bool called_ = false;
    std::optional<QUrl> url_;
    std::optional<foundation::Error> error_;
};

TEST_F(WebSignInSheet, SigningInOnThePageCompletesTheSessionWithTheCode) {
    start();
    const auto& account = backend_.account();
    // The two-argument form of arg() fills both places in one pass, so a percent sign in the
    // e-mail cannot disturb where the password goes.
    sheet_->webView()->evaluateJavaScript(QString("document.querySelector('input[name=username]').value = '%1';"
                                                  "document.querySelector('input[name=password]').value = '%2';"
                                                  "document.querySelector('form').submit();")
                                              .arg(QString::fromStdString(account.email),
                                                   QString::fromStdString(account.loginPassword)));
    ASSERT_TRUE(waitUntil([&] { return called_; }));
    ASSERT_TRUE(url_);
    EXPECT_FALSE(error_);
    EXPECT_EQ(url_->scheme(), "korvexvpn");
    // The redirect goes back to the same grant that built the address, as the grant is what turns
    // it into a code or an error.
    const auto code = grant_->handleRedirectURL(url_->toString().toStdString());
    ASSERT_TRUE(code) << code.error().localizedDescription();
    EXPECT_FALSE(code->empty());
    EXPECT_TRUE(waitUntil([&] { return anchor_.attachedSheet() == nullptr && !sheet_; })) << "the sheet goes";
}

TEST_F(WebSignInSheet, CancelAndClosingTheSheetEndTheSessionAsCancelled) {
    start();
    ASSERT_NE(sheet_->cancelButton(), nullptr);
    sheet_->cancelButton()->click();
    // Checked without waiting: the handler has to run during the click itself, while the sheet may
    // take longer to leave.
    EXPECT_TRUE(cancelled());
    EXPECT_TRUE(waitUntil([&] { return anchor_.attachedSheet() == nullptr; }));

    // Without this reset the first cancel's results would satisfy the second check. url_ needs
    // none, as cancelled() has just required it to be empty.
    called_ = false;
    error_.reset();
    start();
    // The second way out: the window is closed directly, without the Cancel button, and must
    // report the same result.
    sheet_->window()->close();
    EXPECT_TRUE(cancelled());
    EXPECT_TRUE(waitUntil([&] { return anchor_.attachedSheet() == nullptr; }));
    EXPECT_FALSE(WebAuthenticationSession::handleCallbackURL(QUrl("korvexvpn://home?code=c"))) << "nothing is open";
}

}  // namespace
