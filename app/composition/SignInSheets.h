#pragma once

// The sign-in flows' sheets, shown with the app's alert sheets on the first window.

#include "api/SignInAlerts.h"

namespace korvex {

class SignInSheets final : public SignInAlerts {
public:
    void showNoSubscription() override;
    void showUserExpired() override;
    void showUserDisabled() override;
    void showMigrationConsentFailed(AppScreen screen, std::function<void(bool logout)> completion) override;
    void showUserInfoFailed(const foundation::Error& error) override;
    void showVPNPasswordFailed(const foundation::Error& error) override;
    void showImportTokenFailed(const foundation::Error& error) override;
    // After the backend refused the stored sign-in and the app signed the user out.
    static void showSessionEnded();
};

}  // namespace korvex
