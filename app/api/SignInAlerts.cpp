/*
 * Keeps one process-wide alerts object behind a mutex and creates a silent one when none is
 * installed. Callers share ownership, so a replaced object lives until its last user lets go.
 */
#include "api/SignInAlerts.h"

#include <mutex>

namespace korvex {

namespace {

// Before the UI installs its sheets; the consent sheet then counts as "Proceed".
class SilentAlerts final : public SignInAlerts {
public:
    void showNoSubscription() override {}
    void showUserExpired() override {}
    void showUserDisabled() override {}
    // Answers at once, since a flow waiting for the sheet would otherwise stop here.
    void showMigrationConsentFailed(AppScreen, std::function<void(bool)> completion) override { completion(false); }
    void showUserInfoFailed(const foundation::Error&) override {}
    void showVPNPasswordFailed(const foundation::Error&) override {}
    void showImportTokenFailed(const foundation::Error&) override {}
};

std::mutex mutex;
std::shared_ptr<SignInAlerts> installed;

}  // namespace

std::shared_ptr<SignInAlerts> SignInAlerts::shared() {
    std::lock_guard lock(mutex);
    if (!installed) installed = std::make_shared<SilentAlerts>();
    return installed;
}

void SignInAlerts::setShared(std::shared_ptr<SignInAlerts> alerts) {
    std::lock_guard lock(mutex);
    // Installing null makes the next shared() create a silent object again.
    installed = std::move(alerts);
}

}  // namespace korvex
