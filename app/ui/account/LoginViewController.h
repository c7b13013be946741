#pragma once

#include "api/LoginModel.h"
#include "api/OAuth2CodeGrant.h"
#include "api/UserAuthentication.h"
#include "appkit/ViewController.h"
#include "foundation/Error.h"
#include "shell/AccountSelectionDelegate.h"

#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedLayout;

namespace appkit {
class WebAuthenticationSession;
}

namespace korvex {

class PromotionalScreen;

// The sign-in tab of the start-up scene: a splash (unless the shell showed one), then the
// carousel with Login and sign-up. Login runs the authorization-code grant in the web
// authentication session and hands the redirect to the web sign-in road; a signed-in user
// gets the start-up account checks instead.
class LoginViewController final : public appkit::ViewController, public AccountSelectionDelegate {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LoginViewController)
    Q_PROPERTY(bool requestInProcess READ requestInProcess WRITE setRequestInProcess)
    Q_PROPERTY(bool enableAuthentication READ enableAuthentication WRITE setEnableAuthentication)
public:
    static constexpr const char* identifier = "LoginViewController";
    static constexpr double splashDuration = 3.0;
    static constexpr std::string_view realmAuthorizePath = "/realms/KorvexVPN/protocol/openid-connect/auth";

    explicit LoginViewController(std::shared_ptr<LoginModel> model, QObject* parent = nullptr);
    ~LoginViewController() override;
    static void registerScene();

    // The client settings every attempt starts from (built once per process), and an
    // attempt's with its authorisation address.
    static const OAuth2Settings& oauthSettings();
    static OAuth2Settings attemptSettings();

    LoginModel& model() { return *model_; }
    bool requestInProcess() const { return requestInProcess_; }
    void setRequestInProcess(bool value) { requestInProcess_ = value; }
    bool enableAuthentication() const { return enableAuthentication_; }
    void setEnableAuthentication(bool value);

    QLabel* splashImage() const { return splashImage_; }
    QWidget* loginView() const { return loginView_; }
    QLabel* lblLogin() const { return lblLogin_; }
    QPushButton* btnLogin() const { return btnLogin_; }
    QPushButton* signUpButton() const { return signUpButton_; }
    // Shown while the sign-in page is open in the browser; ends that attempt.
    QPushButton* cancelSignInButton() const { return cancelSignIn_; }
    QProgressBar* activityIndicator() const { return activityIndicator_; }
    PromotionalScreen* carousel() const { return carousel_; }
    bool isSplashShowing() const;
    const std::shared_ptr<OAuth2CodeGrant>& client() const { return client_; }
    appkit::WebAuthenticationSession* session() const { return session_.get(); }

    void loginClicked();
    void signUpButtonClicked();
    void authorize();
    void handleAuthorizationResult(std::optional<QUrl> url, const std::optional<foundation::Error>& error);
    void handleAuthenticationCase(const UserAuthentication::AuthenticationCase& authenticationCase);
    void presentSwitchAccount();
    void didSelectAccount(const VPNAccount& account) override;
    void didCancelSelection() override;
    void handleVPNPasswordResult(UserAuthentication::PasswordResult result, const VPNAccount& account);
    void checkSignedInState();
    void startActivityIndicator();
    void stopActivityIndicator();

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;
    void viewDidAppear() override;

private:
    class ModelDelegate;

    void configureOAuthClient();
    void revealLoginView();
    void setBusy(bool busy);
    void setLoginButtonEnabled(bool enabled);
    bool claimLaunchChecks();

    std::shared_ptr<LoginModel> model_;
    std::shared_ptr<ModelDelegate> modelDelegate_;
    std::shared_ptr<OAuth2CodeGrant> client_;
    std::unique_ptr<appkit::WebAuthenticationSession> session_;
    bool requestInProcess_ = false;
    bool enableAuthentication_ = true;
    bool loginButtonEnabled_ = true;
    bool launchChecksClaimed_ = false;

    QStackedLayout* stack_ = nullptr;
    QLabel* splashImage_ = nullptr;
    QWidget* loginView_ = nullptr;
    QLabel* lblLogin_ = nullptr;
    QPushButton* btnLogin_ = nullptr;
    QPushButton* signUpButton_ = nullptr;
    QPushButton* cancelSignIn_ = nullptr;
    QProgressBar* activityIndicator_ = nullptr;
    PromotionalScreen* carousel_ = nullptr;
};

}  // namespace korvex
