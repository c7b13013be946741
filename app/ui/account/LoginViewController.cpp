/*
 * Runs the sign-in screen from splash to chosen account. A click on Login goes to authorize(),
 * which opens a web session; its redirect passes through handleAuthorizationResult() to
 * handleAuthenticationCase(), where errors may raise an alert and subscription results go to the
 * model. The model answers through a delegate that can open the account picker, and a pick leads
 * to a password fetch and the end of the login. Callbacks reach the screen through a QPointer,
 * since it may be destroyed while a request runs. A user already logged in gets the start-up
 * checks instead, guarded by a claim.
 */
#include "account/LoginViewController.h"

#include "account/PromotionalScreen.h"
#include "account/SwitchAccountViewController.h"
#include "api/Networking.h"
#include "api/OAuthService.h"
#include "api/WebLink.h"
#include "appkit/Storyboard.h"
#include "appkit/Strings.h"
#include "appkit/WebAuthenticationSession.h"
#include "appkit/Workspace.h"
#include "appkit/Image.h"
#include "engine/ErrorSender.h"
#include "engine/Kelvo.h"
#include "engine/KorvexVPNService.h"
#include "foundation/AppPreferences.h"
#include "foundation/BundleConfiguration.h"
#include "foundation/DispatchQueue.h"
#include "foundation/EventTracker.h"
#include "foundation/User.h"
#include "kit/Alert.h"
#include "shell/InitialViewController.h"
#include "shell/MainWindowController.h"
#include "shell/PageRegistry.h"
#include "shell/SplashViewController.h"
#include "shell/StartupAccountChecks.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <utility>

namespace korvex {

namespace {

void logout() {
    KorvexVPNService::logout(Kelvo::makeDefault(), User::makeStandard(), ErrorSender{}, EventTracker::makeDefault());
}

std::string signInCallback() { return BundleConfiguration::infoString("Sign In Callback").value_or(""); }

bool isCancelledLogin(const foundation::Error& error) {
    return error.domain == appkit::WebAuthenticationSession::ErrorDomain &&
           error.code == appkit::WebAuthenticationSession::canceledLogin;
}

}  // namespace

// The sign-in model holds its delegate strongly; the screen is owned by its scene.
class LoginViewController::ModelDelegate final : public LoginModelDelegate {
public:
    explicit ModelDelegate(LoginViewController* screen) : screen_(screen) {}
    void setRequestInProcess(bool value) override {
        if (screen_) screen_->setRequestInProcess(value);
    }
    void setEnableAuthentication(bool value) override {
        if (screen_) screen_->setEnableAuthentication(value);
    }
    void stopActivityIndicator() override {
        if (screen_) screen_->stopActivityIndicator();
    }
    void presentSwitchAccount() override {
        if (screen_) screen_->presentSwitchAccount();
    }

private:
    // The model may outlive the screen, so this pointer clears itself and late calls from the
    // model do nothing.
    QPointer<LoginViewController> screen_;
};

// The delegate is made here but given to the model only in viewWillAppear(), so the model cannot
// call this screen before then.
LoginViewController::LoginViewController(std::shared_ptr<LoginModel> model, QObject* parent)
    : appkit::ViewController(parent), model_(std::move(model)), modelDelegate_(std::make_shared<ModelDelegate>(this)) {}

LoginViewController::~LoginViewController() {
    // Clears the slot only while it still holds this screen's delegate, so one set by another
    // screen on the same model stays.
    if (model_ && model_->delegate == modelDelegate_) model_->delegate = nullptr;
}

void LoginViewController::registerScene() {
    appkit::Storyboard::named(PageRegistry::storyboardName).registerController(identifier, [] {
        return new LoginViewController(LoginModel::makeDefault());
    });
}

// tokenUri keeps the authentication host of the first call, while attemptSettings() reads the host
// again for each authorizeUri.
const OAuth2Settings& LoginViewController::oauthSettings() {
    static const OAuth2Settings settings = [] {
        OAuth2Settings s;
        s.clientId = std::string(OAuthService::ClientId);
        s.clientSecret = "";
        s.tokenUri = "https://" + Networking::shared().configuration().authenticationHost + "/oauth2/token";
        s.redirectUris = {signInCallback()};
        s.scope = std::string(OAuthService::Scope);
        s.usePkce = true;
        s.keychain = true;
        return s;
    }();
    return settings;
}

OAuth2Settings LoginViewController::attemptSettings() {
    OAuth2Settings settings = oauthSettings();
    const auto redirect = settings.redirectUris.empty() ? std::string() : settings.redirectUris.front();
    settings.authorizeUri = "https://" + Networking::shared().configuration().authenticationHost +
                            std::string(realmAuthorizePath) +
                            "?client_id=apps&response_type=code&redirect_uri=" + redirect;
    return settings;
}

void LoginViewController::loadView() {
    auto* view = new QWidget;
    view->setObjectName("login");
    stack_ = new QStackedLayout(view);

    splashImage_ = new QLabel;
    splashImage_->setObjectName("splashImage");
    splashImage_->setAlignment(Qt::AlignCenter);
    const QPixmap icon = appkit::Image::named("AppIcon");
    if (!icon.isNull()) splashImage_->setPixmap(icon.scaled(128, 128, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    stack_->addWidget(splashImage_);

    loginView_ = new QWidget;
    loginView_->setObjectName("loginView");
    auto* layout = new QVBoxLayout(loginView_);
    layout->setContentsMargins(0, 24, 0, 24);
    layout->setSpacing(12);
    carousel_ = new PromotionalScreen(loginView_);
    layout->addWidget(carousel_, 1);

    activityIndicator_ = new QProgressBar(loginView_);
    activityIndicator_->setObjectName("activityIndicator");
    // A range of 0 to 0 makes Qt draw a busy bar without a percentage.
    activityIndicator_->setRange(0, 0);
    activityIndicator_->setTextVisible(false);
    activityIndicator_->setFixedSize(48, 8);
    QSizePolicy keep = activityIndicator_->sizePolicy();
    // Keeps the bar's space while it is hidden, so the layout does not jump when it comes and
    // goes.
    keep.setRetainSizeWhenHidden(true);
    activityIndicator_->setSizePolicy(keep);
    activityIndicator_->hide();
    layout->addWidget(activityIndicator_, 0, Qt::AlignHCenter);

    btnLogin_ = new QPushButton(loginView_);
    btnLogin_->setObjectName("btnLogin");
    btnLogin_->setFixedSize(260, 40);
    btnLogin_->setDefault(true);
    auto* inside = new QHBoxLayout(btnLogin_);
    inside->setContentsMargins(0, 0, 0, 0);
    lblLogin_ = new QLabel(btnLogin_);
    lblLogin_->setObjectName("lblLogin");
    lblLogin_->setAlignment(Qt::AlignCenter);
    // The label lies over the button, so clicks must pass through it to reach btnLogin_.
    lblLogin_->setAttribute(Qt::WA_TransparentForMouseEvents);
    inside->addWidget(lblLogin_);
    layout->addWidget(btnLogin_, 0, Qt::AlignHCenter);

    signUpButton_ = new QPushButton(appkit::Strings::localized("login.signup.title"), loginView_);
    signUpButton_->setObjectName("signUpButton");
    signUpButton_->setFlat(true);
    layout->addWidget(signUpButton_, 0, Qt::AlignHCenter);
    cancelSignIn_ = new QPushButton(appkit::Strings::localized("login.browser.cancel"), loginView_);
    cancelSignIn_->setObjectName("cancelSignInButton");
    cancelSignIn_->setFlat(true);
    cancelSignIn_->hide();
    layout->addWidget(cancelSignIn_, 0, Qt::AlignHCenter);
    stack_->addWidget(loginView_);
    setView(view);

    connect(btnLogin_, &QPushButton::clicked, this, &LoginViewController::loginClicked);
    connect(signUpButton_, &QPushButton::clicked, this, &LoginViewController::signUpButtonClicked);
    connect(cancelSignIn_, &QPushButton::clicked, this, [this] {
        if (session_) session_->cancel();
    });
}

void LoginViewController::viewDidLoad() {
    // One splash per run: the shell's, when it showed, else the screen's own.
    if (SplashViewController::wasShown()) {
        stack_->setCurrentWidget(loginView_);
        return;
    }
    stack_->setCurrentWidget(splashImage_);
    QPointer<LoginViewController> self(this);
    // No handle to the timer is kept, so the guarded pointer covers a screen destroyed within the
    // 3 seconds.
    foundation::DispatchQueue::main().asyncAfter(std::chrono::duration<double>(splashDuration), [self] {
        if (self) self->revealLoginView();
    });
}

bool LoginViewController::isSplashShowing() const {
    return stack_ && stack_->currentWidget() == splashImage_;
}

// viewDidAppear() makes the same check, so claimLaunchChecks() settles which call gets to run it.
void LoginViewController::revealLoginView() {
    stack_->setCurrentWidget(loginView_);
    checkSignedInState();
}

void LoginViewController::viewWillAppear() {
    MainWindowController::sizeFirstWindow();
    // Set at each appearance, because the model has a single delegate slot that another screen may
    // have taken meanwhile.
    model_->delegate = modelDelegate_;
    activityIndicator_->hide();
    carousel_->resetToFirstPage();
    QFont font = lblLogin_->font();
    font.setUnderline(true);
    lblLogin_->setFont(font);
    lblLogin_->setText(appkit::Strings::localized("login.button.title"));
}

void LoginViewController::viewDidAppear() { checkSignedInState(); }

void LoginViewController::setEnableAuthentication(bool value) {
    enableAuthentication_ = value;
    setLoginButtonEnabled(loginButtonEnabled_);
}

// The button works only while both flags are true: loginButtonEnabled_, set around a sign-in
// attempt, and enableAuthentication_, set by setBusy() and the model. After setBusy(true), for
// example, setLoginButtonEnabled(true) is remembered but the button stays off until
// setBusy(false).
void LoginViewController::setLoginButtonEnabled(bool enabled) {
    loginButtonEnabled_ = enabled;
    if (btnLogin_) btnLogin_->setEnabled(loginButtonEnabled_ && enableAuthentication_);
}

// The two flags move as opposites. The activity bar is not touched, so callers switch it
// themselves.
void LoginViewController::setBusy(bool busy) {
    setRequestInProcess(busy);
    setEnableAuthentication(!busy);
}

// Posted to the main queue rather than done on the spot, so the screen and the bar are checked
// again when the change is made.
void LoginViewController::startActivityIndicator() {
    QPointer<LoginViewController> self(this);
    foundation::DispatchQueue::main().async([self] {
        if (!self || !self->activityIndicator_) return;
        self->activityIndicator_->show();
    });
}

// Uses the same queue as startActivityIndicator(), so a stop asked for after a start is also
// posted after it.
void LoginViewController::stopActivityIndicator() {
    QPointer<LoginViewController> self(this);
    foundation::DispatchQueue::main().async([self] {
        if (!self || !self->activityIndicator_) return;
        self->activityIndicator_->hide();
    });
}

void LoginViewController::loginClicked() { authorize(); }

void LoginViewController::signUpButtonClicked() {
    appkit::Workspace::shared().openURL(QUrl(QString::fromStdString(urlText(WebLink::store))));
}

// Gives each attempt its own client, shared with OAuthService. It must run before authorize() asks
// client_ for the address.
void LoginViewController::configureOAuthClient() {
    client_ = std::make_shared<OAuth2CodeGrant>(attemptSettings(), [] { return Networking::shared().sharedClient(); });
    OAuthService::shared()->setOAuth(client_);
}

// Login clicks and the retry choice of the alerts both come here. The early returns go through
// handleAuthorizationResult() without an address, which turns the Login button back on.
void LoginViewController::authorize() {
    configureOAuthClient();
    setLoginButtonEnabled(false);
    // Signing in during this run leaves nothing for the start-up checks to do.
    claimLaunchChecks();
    // An earlier attempt still open goes without answering.
    session_.reset();
    // The cancel button belonged to the old attempt; it returns below once the new one is running
    // in the browser.
    cancelSignIn_->hide();
    const auto address = client_->authorizeURL();
    if (!address) return handleAuthorizationResult(std::nullopt, address.error());
    const auto redirect = oauthSettings().redirectUris.empty() ? QString()
                                                               : QString::fromStdString(oauthSettings().redirectUris.front());
    QPointer<LoginViewController> self(this);
    // The second argument is the scheme alone: a redirect of myapp:/callback gives myapp.
    session_ = std::make_unique<appkit::WebAuthenticationSession>(
        QUrl(QString::fromStdString(*address)), QUrl(redirect).scheme(),
        [self](std::optional<QUrl> url, std::optional<foundation::Error> error) {
            if (self) self->handleAuthorizationResult(std::move(url), error);
        });
    session_->setPresentationAnchor(window());
    if (!session_->start()) {
        return handleAuthorizationResult(std::nullopt,
                                         foundation::Error(std::string(appkit::WebAuthenticationSession::ErrorDomain),
                                                           appkit::WebAuthenticationSession::presentationContextInvalid,
                                                           "The sign-in page could not be opened."));
    }
    // In the browser the attempt has no end of its own: the user may end it or start over,
    // and a slow sign-in still completes while neither happens.
    if (!session_->sheet()) {
        setLoginButtonEnabled(true);
        cancelSignIn_->show();
    }
}

// Without a usable address the attempt ends here with the Login button on again and no alert; the
// error is not looked at.
void LoginViewController::handleAuthorizationResult(std::optional<QUrl> url, const std::optional<foundation::Error>&) {
    setLoginButtonEnabled(true);
    if (cancelSignIn_) cancelSignIn_->hide();
    if (!url || !url->isValid() || url->isEmpty()) return;
    startActivityIndicator();
    // The callback below holds this shared pointer too, so the object lives until its answer has
    // been delivered.
    auto authentication = UserAuthentication::makeDefault();
    QPointer<LoginViewController> self(this);
    // Full encoding keeps an escaped %26 inside a value distinct from the & that separates values.
    authentication->handleAuthorizationCallback(
        url->toString(QUrl::FullyEncoded).toStdString(),
        [self, authentication](UserAuthentication::AuthenticationCase result) {
            if (self) self->handleAuthenticationCase(result);
        });
}

void LoginViewController::handleAuthenticationCase(const UserAuthentication::AuthenticationCase& result) {
    using Case = UserAuthentication::AuthenticationCase;
    // The state of the finished attempt is cleared before any alert, since clearing it later could
    // undo what a retry has just set.
    setLoginButtonEnabled(true);
    setBusy(false);
    stopActivityIndicator();
    QPointer<LoginViewController> self(this);
    const auto retry = [self] {
        if (self) self->authorize();
    };
    switch (result.kind) {
        case Case::UserInfoError:
            if (result.error)
                Alert().showUserInfoFailed(AppScreen::Login, *result.error, EventTracker::makeDefault(), retry, logout);
            return;
        case Case::AuthError:
            // Closing the sign-in page is the user's own choice, so it raises no alert.
            if (result.error && !isCancelledLogin(*result.error))
                Alert().showUserInfoFailed(AppScreen::Login, *result.error, EventTracker::makeDefault(), retry, logout);
            return;
        case Case::NoSubscription:
        case Case::SingleSubscription:
        case Case::MultipleSubscription:
            // The three subscription results are treated alike here; telling them apart is left to
            // the model.
            model_->handleAuthenticationCase(result);
            return;
    }
}

void LoginViewController::presentSwitchAccount() {
    auto& board = appkit::Storyboard::named(SwitchAccountViewController::storyboardName);
    auto* picker = board.instantiateController(SwitchAccountViewController::identifier);
    if (!picker) return;
    if (auto* face = dynamic_cast<AccountPicker*>(picker)) {
        // Set before the sheet is shown, so that a pick reaches didSelectAccount() and a cancel
        // reaches didCancelSelection().
        face->setSelectionDelegate(this);
        face->setFetchAccountNotification(identifier);
    }
    presentViewControllerAsSheet(picker);
}

void LoginViewController::didSelectAccount(const VPNAccount& account) {
    setBusy(true);
    stopActivityIndicator();
    // The name is stored before the password is known, so it still names this account after a
    // failed fetch; a retry writes the same value.
    User::makeStandard().setVpnUsername(account.username);
    QPointer<LoginViewController> self(this);
    auto authentication = model_->userAuthentication;
    // The callback copies the account, because the caller's reference may be gone when the answer
    // comes.
    authentication->fetchVPNPassword(account.username, std::nullopt, std::nullopt,
                                     [self, account](UserAuthentication::PasswordResult result) {
                                         if (self) self->handleVPNPasswordResult(std::move(result), account);
                                     });
}

void LoginViewController::handleVPNPasswordResult(UserAuthentication::PasswordResult result,
                                                  const VPNAccount& account) {
    setBusy(false);
    stopActivityIndicator();
    auto authentication = model_->userAuthentication;
    if (result) {
        // The password is kept with its account before the sign-in completes, so the tunnel
        // has a credential to dial with.
        authentication->handleLoginResult(std::move(result), account, [authentication](const auto& stored) {
            if (stored) authentication->completeLogin();
        });
        return;
    }
    const auto& error = result.error();
    QPointer<LoginViewController> self(this);
    const auto retry = [self, account] {
        if (self) self->didSelectAccount(account);
    };
    const auto tracker = EventTracker::makeDefault();
    // The inner error's code picks the road: NotMigratedToEmailCode leads to the email migration
    // prompt, while other codes give an alert with retry and logout.
    if (error.kind == LoginError::UnableToFetchPassword && error.error) {
        if (error.error->code == UserAuthentication::NotMigratedToEmailCode) {
            model_->promptEmailMigration(User::makeStandard(), UserAuthentication::makeDefault());
        } else {
            Alert().showVPNPasswordFailed(AppScreen::Login, *error.error, tracker, retry, logout);
        }
    } else if (error.kind == LoginError::UnableToDecryptPassword) {
        Alert().showVPNPasswordFailed(AppScreen::Login, error.toError(), tracker, retry, logout);
    }
}

// Cancelling the picker logs the user out, so no sign-in is left without a chosen account.
void LoginViewController::didCancelSelection() {
    logout();
    if (const auto version = BundleConfiguration::dataStoreVersion())
        AppPreferences::makeStandard().setDataStoreVersion(*version);
}

// Under an InitialViewController the scene answers the claim. Elsewhere std::exchange returns the
// old flag while setting it: the first call finds false and returns true, and later calls find
// true and return false.
bool LoginViewController::claimLaunchChecks() {
    if (auto* scene = qobject_cast<InitialViewController*>(parentViewController())) return scene->claimLaunchChecks();
    return !std::exchange(launchChecksClaimed_, true);
}

void LoginViewController::checkSignedInState() {
    if (!User::makeStandard().loggedIn()) return;
    // The claim comes after the login test, so a call made while logged out does not use it up.
    if (!claimLaunchChecks()) return;
    QPointer<LoginViewController> self(this);
    // The checks get callbacks instead of the screen itself, and alive tells them whether it still
    // exists.
    StartupAccountChecks::Host host{
        .setBusy =
            [self](bool busy) {
                if (!self) return;
                self->setBusy(busy);
                // The bar is hidden for busy true as well as false, so these checks show only in
                // the flags and the Login button.
                self->stopActivityIndicator();
            },
        .alive = [self] { return !self.isNull(); },
    };
    StartupAccountChecks::run(std::move(host), User::makeStandard(), UserAuthentication::makeDefault(), model_);
}

}  // namespace korvex
