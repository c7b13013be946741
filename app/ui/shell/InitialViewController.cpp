/*
 * Runs the root scene's three tabs and moves between them as the start-up model reports statuses.
 * Statuses and notifications arrive through callbacks that hop to the main queue and check a
 * QPointer, so work queued for a destroyed scene does nothing. From there handleStatus picks a tab
 * or an alert, unless the update page is showing, which holds its place until Remind Me Later is
 * clicked. Account switching is a separate path: the picker's choice fetches a password, stores
 * the login and then refreshes the profile, with failures coming back as alerts that may offer a
 * retry.
 */
#include "shell/InitialViewController.h"

#include "api/ProfileModel.h"
#include "api/UserAuthentication.h"
#include "appkit/Storyboard.h"
#include "engine/KorvexVPNService.h"
#include "appkit/Strings.h"
#include "foundation/AppPreferences.h"
#include "foundation/DispatchQueue.h"
#include "foundation/PreservedPreferences.h"
#include "foundation/User.h"
#include "kit/Alert.h"
#include "shell/PageRegistry.h"
#include "shell/UpdateRequirement.h"

#include <QPointer>

#include <utility>

namespace korvex {

InitialViewController::InitialViewController(std::unique_ptr<InitialModel> model, QObject* parent)
    : appkit::TabViewController(parent), model_(std::move(model)) {}

// The model holds a plain pointer to this scene and may report from another thread, so the pointer
// is cleared before the members go. Dropping the tokens then ends the two notification
// subscriptions.
InitialViewController::~InitialViewController() {
    model_->setDelegate(nullptr);
    observers_.clear();
}

// The order of the addTabViewItem calls must match the Index enum, because tabs are selected by
// number: sign-in 0, signed-in 1, update 2. A signed-in user starts on tab 1.
void InitialViewController::viewDidLoad() {
    addTabViewItem(PageRegistry::makeScene(signInIdentifier));
    addTabViewItem(PageRegistry::makeScene(signedInIdentifier));
    updateController_ = PageRegistry::makeScene(updateIdentifier);
    addTabViewItem(updateController_);
    if (User::makeStandard().loggedIn()) {
        setSelectedTabViewItemIndex(signedIn);
        // The sign-in screen never appears for a signed-in user, so the scene runs the checks.
        runLaunchChecks();
    }
    QPointer<InitialViewController> self(this);
    observers_.push_back(foundation::NotificationCenter::defaultCenter().addObserver(
        "RemindMeLaterClicked", [self](const foundation::Notification&) {
            foundation::DispatchQueue::main().async([self] {
                if (self) self->remindLaterClicked();
            });
        }));
    observers_.push_back(foundation::NotificationCenter::defaultCenter().addObserver(
        std::string(ShowVPNAccountsNotification), [self](const foundation::Notification&) {
            foundation::DispatchQueue::main().async([self] {
                if (self) self->presentSwitchAccount();
            });
        }));
    // Set last, so the tabs and updateController_ exist before the first status can be handled.
    model_->setDelegate(this);
}

void InitialViewController::viewWillAppear() {
    appkit::TabViewController::viewWillAppear();
    // The check has side effects: when it answers true it has already signed the user out and
    // stored the bundle's version, so the alert merely reports what happened.
    if (model_->checkDataStoreVersion()) {
        Alert().showDataStoreUpgraded();
    }
}

void InitialViewController::presentSwitchAccount() {
    if (model_->busy()) {
        Alert().showMessage(appkit::Strings::localized("vpn.connected"),
                            appkit::Strings::localized("vpn.already-connected"));
        return;
    }
    auto& board = appkit::Storyboard::named(switchAccountStoryboard);
    if (board.hasController(switchAccountIdentifier)) {
        auto* picker = board.instantiateController(switchAccountIdentifier);
        // A controller that is not an AccountPicker is still presented, but its selection would
        // not reach this scene.
        if (auto* face = dynamic_cast<AccountPicker*>(picker)) face->setSelectionDelegate(this);
        presentViewControllerAsSheet(picker);
    }
}

bool InitialViewController::claimLaunchChecks() {
    // exchange returns the old flag while setting it: the first call sees false and answers true,
    // and later calls see true and answer false.
    return !std::exchange(launchChecksClaimed_, true);
}

void InitialViewController::runLaunchChecks() {
    const auto& checks = model_->engine().runLaunchChecks;
    // The function is tested before the claim, so an engine without launch checks does not use up
    // the one permitted run.
    if (checks && claimLaunchChecks()) checks();
}

void InitialViewController::didSelectAccount(const VPNAccount& account) {
    switchToAccount(account);
}

// Works in two asynchronous steps, password fetch and then login result. The first callback
// carries authentication along because the second step is called on it, and the account is copied
// since the caller's reference may be gone by the time a reply arrives.
void InitialViewController::switchToAccount(const VPNAccount& account) {
    auto authentication = UserAuthentication::makeDefault();
    QPointer<InitialViewController> self(this);
    // The chosen user name is stored together with its password by the login result, so a
    // failed fetch leaves the current account and its credential as they were.
    authentication->fetchVPNPassword(
        account.username, std::nullopt, std::nullopt,
        [self, authentication, account](UserAuthentication::PasswordResult password) {
            authentication->handleLoginResult(
                std::move(password), account, [self, account](const UserAuthentication::PasswordResult& stored) {
                    // The profile refresh is static and runs even if the scene has gone; showing a
                    // failure needs the scene, hence the check on self.
                    if (stored) {
                        InitialModel::fetchProfile();
                    } else if (self) {
                        self->showSwitchFailure(account, stored.error());
                    }
                });
        });
}

// Prefers the underlying error when there is one. Otherwise it builds one from the login error's
// kind and text, with a localized message standing in for an empty text.
void InitialViewController::showSwitchFailure(const VPNAccount& account, const LoginError& error) {
    const foundation::Error shown =
        error.error ? *error.error
                    : foundation::Error(std::string(LoginError::domain), error.kind,
                                        error.text.empty() ? appkit::Strings::localized("vpn.password.failed").toStdString()
                                                           : error.text);
    if (error.kind != LoginError::UnableToFetchPassword && error.kind != LoginError::UnableToDecryptPassword) {
        Alert().showError(shown);
        return;
    }
    QPointer<InitialViewController> self(this);
    // The two password failures offer a retry, which starts switchToAccount again with the same
    // account and can end up here again, or a logout, which does not depend on this scene.
    Alert().showVPNPasswordFailed(
        AppScreen::Dashboard, shown, EventTracker::makeDefault(),
        [self, account] {
            if (self) self->switchToAccount(account);
        },
        [] {
            KorvexVPNService::logout(Kelvo::makeDefault(), User::makeStandard(), ErrorSender{},
                                     EventTracker::makeDefault());
        });
}

// Callable from any thread; the status is copied into the block because the reference may not
// outlive this call.
void InitialViewController::didChangeStatus(const InitialModel::Status& status) {
    QPointer<InitialViewController> self(this);
    foundation::DispatchQueue::main().async([self, status] {
        if (self) self->handleStatus(status);
    });
}

// Selects the tab directly, since handleStatus changes nothing while the update page is selected.
// Reading the login state afresh also covers a sign-in or sign-out whose status was dropped
// meanwhile.
void InitialViewController::remindLaterClicked() {
    setSelectedTabViewItemIndex(User::makeStandard().loggedIn() ? signedIn : signIn);
}

void InitialViewController::selectSignedInOrSignIn(bool signedInPage) {
    setSelectedTabViewItemIndex(signedInPage ? signedIn : signIn);
}

void InitialViewController::handleStatus(const InitialModel::Status& status) {
    using Kind = InitialModel::Status::Kind;
    // While the update page is up a new status closes an attached sheet and is then discarded, not
    // queued.
    if (selectedTabViewItemIndex() == update) {
        Alert::endAttachedSheet();
        return;
    }
    auto preferences = PreservedPreferences::makeStandard();
    switch (status.kind) {
        case Kind::UpdateAvailable:
            Alert::endAttachedSheet();
            if (updateController_) {
                updateController_->setProperty("forceUpdate", false);
                updateController_->setProperty("availableVersion", QString::fromStdString(status.version));
                updateController_->setProperty("releaseNote", QString::fromStdString(status.releaseNote));
            }
            // With both preferences off the page is filled in but not selected, so the user stays
            // on the current tab.
            if (preferences.automaticallyCheckForUpdate() || preferences.manuallyCheckForUpdate()) {
                setSelectedTabViewItemIndex(update);
            }
            break;
        case Kind::ForceUpdateAvailable: {
            Alert::endAttachedSheet();
            // The page is forced only when the stored record still requires the version; an
            // optional one keeps its Remind Me Later.
            const UpdateAvailable pending = AppPreferences::makeStandard().updateAvailable();
            // Forcing is decided from the stored record, while the version and release note shown
            // come from the status.
            const bool forced = updateRequirement(pending.availableVersion, pending.forcedTillVersion) ==
                                UpdateRequirement::ForcedUpdate;
            if (updateController_) {
                updateController_->setProperty("forceUpdate", forced);
                updateController_->setProperty("availableVersion", QString::fromStdString(status.version));
                updateController_->setProperty("releaseNote", QString::fromStdString(status.releaseNote));
            }
            setSelectedTabViewItemIndex(update);
            break;
        }
        case Kind::LoggedIn:
            // Being logged in is not enough: until the model's showDashboard flag is set, this
            // selects the sign-in tab.
            selectSignedInOrSignIn(model_->showDashboard());
            break;
        case Kind::LoggedOut:
            setSelectedTabViewItemIndex(signIn);
            break;
        case Kind::AppUptoDate:
            // Ends the manual check; after this an available update opens its page only if
            // automatic checking is on or a manual check is requested again.
            preferences.setManuallyCheckForUpdate(false);
            Alert::endAttachedSheet();
            Alert().showMessage(appkit::Strings::localized("update.upto-date.alert.title"),
                                appkit::Strings::localized("update.upto-date.alert.message"));
            break;
        case Kind::ForceUpdateAvailableAndConnected:
            // Unlike a plain forced update, this leaves the selected tab alone and shows just a
            // message.
            Alert::endAttachedSheet();
            Alert().showMessage(appkit::Strings::localized("update.available.alert.title"),
                                appkit::Strings::localized("update.available.alert.message"));
            break;
    }
}

}  // namespace korvex
