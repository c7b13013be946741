#pragma once

#include "api/LoginError.h"
#include "appkit/TabViewController.h"
#include "foundation/NotificationCenter.h"
#include "foundation/VPNAccount.h"
#include "shell/AccountSelectionDelegate.h"
#include "shell/InitialModel.h"

#include <memory>
#include <vector>

namespace korvex {

// The root scene of the main window: its selected tab is the app's top-level state.
class InitialViewController final : public appkit::TabViewController,
                                    public InitialModel::Delegate,
                                    public AccountSelectionDelegate {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(InitialViewController)
public:
    enum Index { signIn = 0, signedIn = 1, update = 2 };
    static constexpr const char* signInIdentifier = "LoginViewController";
    static constexpr const char* signedInIdentifier = "AppMainViewController";
    static constexpr const char* updateIdentifier = "UpdateViewController";
    static constexpr const char* switchAccountStoryboard = "SwitchAccount";
    static constexpr const char* switchAccountIdentifier = "SwitchAccountVC";
    static constexpr std::string_view ShowVPNAccountsNotification = "ShowVPNAccountsNotification";

    explicit InitialViewController(std::unique_ptr<InitialModel> model, QObject* parent = nullptr);
    ~InitialViewController() override;

    InitialModel& model() { return *model_; }
    void didChangeStatus(const InitialModel::Status& status) override;
    void handleStatus(const InitialModel::Status& status);

    // The account picker: refused while a connection is up or being made.
    void presentSwitchAccount();
    // The picker's choice. The account becomes the current one only once its password
    // arrived; every failure is shown.
    void didSelectAccount(const VPNAccount& account) override;
    void didCancelSelection() override {}
    void showSwitchFailure(const VPNAccount& account, const LoginError& error);

    // The start-up account checks run once per launch: true for the first asker only.
    bool claimLaunchChecks();

protected:
    void viewDidLoad() override;
    // Signs out when the stored data comes from an older data model, and says so.
    void viewWillAppear() override;

private:
    void remindLaterClicked();
    void selectSignedInOrSignIn(bool signedInPage);
    void switchToAccount(const VPNAccount& account);
    void runLaunchChecks();

    std::unique_ptr<InitialModel> model_;
    appkit::ViewController* updateController_ = nullptr;
    std::vector<foundation::ObserverToken> observers_;
    bool launchChecksClaimed_ = false;
};

}  // namespace korvex
