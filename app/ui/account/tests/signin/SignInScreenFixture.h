#pragma once

// The sign-in screen in a real window against the local backend, with a stand-in browser
// registered for https: a sign-in opens the identity page in it, and the test plays the
// user there (the form submitted with the demo credentials) and the desktop's hand-off of
// the redirect back to the app.

#include "BackendFixture.h"
#include "api/SignInAlerts.h"
#include "account/LoginViewController.h"
#include "appkit/testing/WebTesting.h"

#include <QString>
#include <QUrl>

#include <algorithm>
#include <optional>
#include <string>

namespace korvex::test {

// The sign-in flows' own sheets, recorded; the consent sheet waits for no answer.
class RecordingSheets final : public SignInAlerts {
public:
    void showNoSubscription() override { shown.push_back("noSubscription"); }
    void showUserExpired() override { shown.push_back("userExpired"); }
    void showUserDisabled() override { shown.push_back("userDisabled"); }
    void showMigrationConsentFailed(AppScreen, std::function<void(bool)>) override { shown.push_back("consent"); }
    void showUserInfoFailed(const foundation::Error&) override { shown.push_back("userInfo"); }
    void showVPNPasswordFailed(const foundation::Error&) override { shown.push_back("vpnPassword"); }
    void showImportTokenFailed(const foundation::Error&) override { shown.push_back("importToken"); }
    bool showed(const std::string& name) const { return std::ranges::find(shown, name) != shown.end(); }
    std::vector<std::string> shown;
};

class SignInScreenFixture : public BackendFixture {
protected:
    SignInScreenFixture();
    ~SignInScreenFixture() override;

    // A sign-in screen shown in the window, as the start-up scene's tab would be.
    LoginViewController* showScreen();
    // The identity page's redirect for the last address the browser was given, after the
    // form is submitted with these credentials; empty when it refused them.
    std::optional<QUrl> submitSignInForm(const std::string& email, const std::string& password);
    std::optional<QUrl> submitDemoSignIn() {
        return submitSignInForm(backend_->account().email, backend_->account().loginPassword);
    }
    QString lastOpenedAddress() const;
    // Polls as well as running the main queue: the browser is another process.
    bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20));
    // Lets the backend's answers to requests already sent arrive.
    void settleBackend();
    // The alert on the window, by its message; empty when none shows.
    QString alertMessage();
    QString alertTitle();
    void storeAccounts(const std::vector<VPNAccount>& accounts);

    appkit::testing::DesktopFolders browser_{true};
    std::shared_ptr<RecordingSheets> sheets_ = std::make_shared<RecordingSheets>();
    QPointer<LoginViewController> screen_;
};

// An account of the sign-in's account list.
inline VPNAccount account(const std::string& name, const std::string& status = "active") {
    return VPNAccount{.username = name, .status = status, .billingCycle = "monthly", .paymentGateway = "stripe",
                      .expiryDate = "2030-01-01", .expiryReason = ""};
}

}  // namespace korvex::test
