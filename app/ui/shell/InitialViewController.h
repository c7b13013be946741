#pragma once

#include "appkit/TabViewController.h"
#include "foundation/NotificationCenter.h"
#include "shell/InitialModel.h"

#include <memory>
#include <vector>

namespace korvex {

// The root scene of the main window: its selected tab is the app's top-level state.
class InitialViewController final : public appkit::TabViewController, public InitialModel::Delegate {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(InitialViewController)
public:
    enum Index { signIn = 0, signedIn = 1, update = 2 };
    static constexpr const char* signInIdentifier = "LoginViewController";
    static constexpr const char* signedInIdentifier = "AppMainViewController";
    static constexpr const char* updateIdentifier = "UpdateViewController";

    explicit InitialViewController(std::unique_ptr<InitialModel> model, QObject* parent = nullptr);
    ~InitialViewController() override;

    InitialModel& model() { return *model_; }
    void didChangeStatus(const InitialModel::Status& status) override;
    void handleStatus(const InitialModel::Status& status);

protected:
    void viewDidLoad() override;

private:
    void remindLaterClicked();
    void selectSignedInOrSignIn(bool signedInPage);

    std::unique_ptr<InitialModel> model_;
    appkit::ViewController* updateController_ = nullptr;
    std::vector<foundation::ObserverToken> observers_;
};

}  // namespace korvex
