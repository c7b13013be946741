/*
 * Shows what went wrong with a connection attempt and offers buttons that fit the cause. When the
 * page appears with a new connection id, it clears the old buttons, shows the loading bar and has
 * the model check the credential. The status then selects a screen, meaning a set of texts plus a
 * handler for the primary button, and the outcome is tracked. State lives in plain members, and
 * refresh copies it to the widgets. The handlers track the chosen solution before they act, and
 * several then post a notification to dismiss the page.
 */
#include "support/TroubleshootViewController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "api/WebLink.h"
#include "appkit/LinkDetector.h"
#include "appkit/Strings.h"
#include "appkit/StoryboardSegue.h"
#include "appkit/TabViewController.h"
#include "appkit/Workspace.h"
#include "engine/ErrorSender.h"
#include "engine/KorvexVPNService.h"
#include "foundation/LoginMethod.h"
#include "foundation/NotificationCenter.h"
#include "kit/SupportLinks.h"
#include "shell/AppMainViewController.h"

namespace korvex {

namespace {

constexpr const char* dismissName = "DismissTroubleshootForUTC";

struct ScreenTexts {
    const char* title;
    const char* message;
    const char* primary;
};

// Gives the string keys of a screen, which showStatusScreen localizes. A new screen needs a case
// here, or it falls through to the empty keys at the end.
ScreenTexts textsOf(TroubleshootViewController::Screen screen) {
    using S = TroubleshootViewController::Screen;
    switch (screen) {
        case S::expired:
            return {"troubleshoot.account.expired.title", "troubleshoot.account.expired.message",
                    "troubleshoot.account.expired.button.primary"};
        case S::disabled:
            return {"troubleshoot.account.disabled.title", "troubleshoot.account.disabled.message",
                    "troubleshoot.account.disabled.button.primary"};
        case S::invalid:
            return {"troubleshoot.account.invalid.title", "troubleshoot.account.invalid.message",
                    "troubleshoot.account.invalid.button.primary"};
        case S::accountActive:
            return {"troubleshoot.account.active.title", "troubleshoot.account.active.message",
                    "troubleshoot.account.active.button.primary"};
        case S::contactSupport:
            return {"troubleshoot.contact.support.title", "troubleshoot.contact.support.message",
                    "troubleshoot.contact.support.button.primary"};
        // The primary button borrows the active account's label because both screens open live
        // chat with it.
        case S::servicesMissing:
            return {"troubleshoot.services.title", "troubleshoot.services.message",
                    "troubleshoot.account.active.button.primary"};
        case S::switchAutomaticProtocol:
            return {"troubleshoot.switch.automatic.protocol.title", "troubleshoot.switch.automatic.protocol.message",
                    "troubleshoot.switch.automatic.protocol.button.primary"};
    }
    return {"", "", ""};
}

using appkit::localized;

// The catalogue's "kelvo-5109": the root services do not answer, whatever the account.
constexpr std::int64_t servicesMissingCode = 5109;
// An error without a domain is taken as a "kelvo" error. Code 5109 with no domain matches, while
// 5109 from some other domain does not.
bool servicesMissing(const std::optional<AppError>& error) {
    return error && error->code == servicesMissingCode && error->domain.value_or("kelvo") == "kelvo";
}

void openInBrowser(const QUrl& url) { appkit::Workspace::shared().openURL(url); }

}  // namespace

TroubleshootViewController::TroubleshootViewController(QObject* parent) : appkit::ViewController(parent) {
    setIdentifier("TroubleshootViewController");
}

TroubleshootViewController::~TroubleshootViewController() = default;

// Builds the widgets and leaves their signals to viewDidLoad. The texts stay empty here, since
// refresh fills them from the members.
void TroubleshootViewController::loadView() {
    auto* view = new QWidget;
    view->setObjectName("troubleshootPage");
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(24, 12, 24, 24);
    layout->setSpacing(12);
    auto* top = new QHBoxLayout;
    top->addStretch(1);
    cancelButton = new QPushButton(tr("Close"), view);
    cancelButton->setObjectName("troubleshootCancel");
    cancelButton->setFlat(true);
    top->addWidget(cancelButton);
    layout->addLayout(top);
    layout->addStretch(1);
    titleLabel_ = new QLabel(view);
    titleLabel_->setObjectName("userStatusTitle");
    titleLabel_->setAlignment(Qt::AlignCenter);
    titleLabel_->setWordWrap(true);
    titleLabel_->setStyleSheet("font-size: 18px; font-weight: 600;");
    messageLabel_ = new QLabel(view);
    messageLabel_->setObjectName("userStatusMessage");
    messageLabel_->setAlignment(Qt::AlignCenter);
    messageLabel_->setWordWrap(true);
    messageLabel_->setStyleSheet("font-size: 13px;");
    // A command it names can be copied.
    messageLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    loadingIndicator_ = new QProgressBar(view);
    loadingIndicator_->setObjectName("troubleshootLoading");
    // An equal minimum and maximum of 0 makes Qt draw a busy bar without a percentage, as the
    // check has no measurable progress.
    loadingIndicator_->setRange(0, 0);
    loadingIndicator_->setTextVisible(false);
    loadingIndicator_->setFixedHeight(6);
    layout->addWidget(titleLabel_);
    layout->addWidget(messageLabel_);
    layout->addWidget(loadingIndicator_);
    layout->addStretch(2);
    buttonPrimary = new QPushButton(view);
    buttonPrimary->setObjectName("buttonPrimary");
    buttonPrimary->setMinimumHeight(38);
    buttonSecondary = new QPushButton(view);
    buttonSecondary->setObjectName("buttonSecondary");
    buttonSecondary->setMinimumHeight(34);
    buttonSecondary->setFlat(true);
    buttonTertiary = new QPushButton(view);
    buttonTertiary->setObjectName("buttonTertiary");
    buttonTertiary->setFlat(true);
    layout->addWidget(buttonPrimary);
    layout->addWidget(buttonSecondary);
    layout->addWidget(buttonTertiary);
    setView(view);
    // This has to follow setView, because refresh does nothing until the view is loaded. It also
    // draws state that was set before the widgets existed.
    refresh();
}

void TroubleshootViewController::viewDidLoad() {
    // Takes a pointer to the member that holds the action, not the action itself, and reads it at
    // the moment of the click. The buttons are therefore connected once, and a later screen
    // changes their effect by assigning primary_ or secondary_. A null action makes the click do
    // nothing.
    const auto run = [this](Action TroubleshootViewController::*slot) {
        return [this, slot] {
            if (auto action = this->*slot) (this->*action)();
        };
    };
    connect(buttonPrimary, &QPushButton::clicked, this, run(&TroubleshootViewController::primary_));
    connect(buttonSecondary, &QPushButton::clicked, this, run(&TroubleshootViewController::secondary_));
    connect(buttonTertiary, &QPushButton::clicked, this, run(&TroubleshootViewController::tertiary_));
    connect(cancelButton, &QPushButton::clicked, this, [this] { cancelButtonClicked(); });
}

// Stores the request without starting a check, which is left to viewWillAppear. The article link
// is worked out now, so it is ready when showStatus chooses the secondary button.
void TroubleshootViewController::setTroubleshootRequest(std::optional<foundation::Dictionary> properties,
                                                        std::optional<AppError> failure) {
    utcProperties = std::move(properties);
    error = std::move(failure);
    updateSupportArticleURL();
}

void TroubleshootViewController::updateSupportArticleURL() {
    // The url is optional even when there is an error, so both are tested before either is
    // dereferenced.
    if (!error || !error->url) return;
    if (auto link = appkit::LinkDetector::wholeTextLink(QString::fromStdString(*error->url)); link && link->isValid())
        supportArticleURL = *link;
}

void TroubleshootViewController::viewWillAppear() {
    const auto stored = model.appPreference.onGoingConnectionId();
    const std::optional<QString> current = stored ? std::optional(QString::fromStdString(*stored)) : std::nullopt;
    // Coming back to the page for the same attempt keeps the result on screen and sends no second
    // request. When no id is stored and none was shown before, both sides are empty and compare
    // equal, so no check starts then either.
    if (current == troublesootShownForConnectionID) return;
    // Clears the previous attempt's buttons first, so an old action cannot be left behind a new
    // result.
    resetActions();
    model.utcProperties = utcProperties;
    // Recorded before the reply, so the page can disappear and return during the check without
    // starting another one for this id.
    troublesootShownForConnectionID = current;
    // This must be set before checkCredentials, which calls back at once when no credential is
    // stored. Set afterwards, it would overwrite the false from the callback and leave the page
    // loading.
    loading = true;
    refresh();
    model.checkCredentials([self = QPointer(this)](TroubleshootModel::UserStatus status) {
        if (!self) return;
        // The flag goes down before showStatus, since the refresh inside it keeps texts and
        // buttons hidden while loading is true.
        self->loading = false;
        self->showStatus(status);
    });
}

// Leaves the title and message alone, as the next status replaces them. The secondary and tertiary
// slots have to be emptied here because showStatusScreen sets just the primary one.
void TroubleshootViewController::resetActions() {
    primaryButtonText.reset();
    secondaryButtonText.reset();
    tertiaryButtonText.reset();
    primary_ = secondary_ = tertiary_ = nullptr;
    refresh();
}

void TroubleshootViewController::showStatus(TroubleshootModel::UserStatus status) {
    using Status = TroubleshootModel::UserStatus;
    // The starting value stands for the whole Valid case: each of its four screens is tracked as
    // "switch", and the other statuses overwrite it.
    TroubleshootOutcome outcome = TroubleshootOutcome::switchTo;
    switch (status) {
        case Status::Expired:
            showStatusScreen(Screen::expired, &TroubleshootViewController::renewNowPrimaryActionHandler);
            outcome = TroubleshootOutcome::expired;
            break;
        case Status::Disabled:
            showStatusScreen(Screen::disabled, &TroubleshootViewController::disablePrimaryActionHandler);
            outcome = TroubleshootOutcome::disabled;
            break;
        case Status::Invalid:
            showStatusScreen(Screen::invalid, &TroubleshootViewController::invalidPrimaryActionHandler);
            outcome = TroubleshootOutcome::invalid;
            break;
        case Status::Valid: {
            const auto last = model.appPreference.lastConnection();
            // The order of these tests decides the advice. Missing services come first because
            // neither the server type nor the protocol matters then. For a valid account with
            // error 5109 and a dedicated IP server, the services screen is shown and not the
            // contact screen.
            if (servicesMissing(error)) {
                showStatusScreen(Screen::servicesMissing, &TroubleshootViewController::liveChatActionHandler);
                // The error's own text names the command that starts the services here.
                if (error->message && !error->message->empty()) {
                    // This replaces the message that showStatusScreen has just set, so it must
                    // come after that call and needs a refresh of its own. The result is the
                    // general text, a blank line and the error's text.
                    userStatusMessage = localized("troubleshoot.services.message") + "\n\n" +
                                        QString::fromStdString(*error->message);
                    refresh();
                }
            } else if (last && last->server && last->server->type == ServerType::DedicatedIp) {
                showStatusScreen(Screen::contactSupport, &TroubleshootViewController::liveChatActionHandler);
            } else if (model.preservedPreference.automaticProtocol()) {
                showStatusScreen(Screen::accountActive, &TroubleshootViewController::liveChatActionHandler);
            } else {
                // Two ways out are offered here: the preferences on the primary button and help on
                // the secondary. With a valid article link the second button opens the article;
                // otherwise it keeps live chat. Label and action are changed in pairs so that they
                // agree.
                showStatusScreen(Screen::switchAutomaticProtocol, &TroubleshootViewController::openAppPreferences);
                secondaryButtonText = localized("troubleshoot.account.active.button.primary");
                // Without a support article the button offers live chat, as its label says.
                secondary_ = &TroubleshootViewController::liveChatActionHandler;
                if (supportArticleURL) {
                    secondaryButtonText = localized("troubleshoot.account.active.button.tertiary");
                    secondary_ = &TroubleshootViewController::activeTertiaryActionHandler;
                }
                refresh();
            }
            break;
        }
    }
    model.trackComplete(outcome);
}

// Sets the texts and the primary action together before drawing once. Callers that add a secondary
// button or their own message do so afterwards and call refresh again.
void TroubleshootViewController::showStatusScreen(Screen screen, Action primary) {
    const auto texts = textsOf(screen);
    screen_ = screen;
    showUserStatusView = true;
    userStatusTitle = localized(texts.title);
    userStatusMessage = localized(texts.message);
    primaryButtonText = localized(texts.primary);
    primary_ = primary;
    refresh();
}

void TroubleshootViewController::refresh() {
    // The members can be set before the view exists. Returning here keeps the null widget pointers
    // from being used, and loadView draws the stored state later.
    if (!isViewLoaded()) return;
    titleLabel_->setText(userStatusTitle.value_or(QString()));
    titleLabel_->setVisible(showUserStatusView && userStatusTitle.has_value() && !loading);
    messageLabel_->setText(userStatusMessage.value_or(QString()));
    messageLabel_->setVisible(showUserStatusView && userStatusMessage.has_value() && !loading);
    loadingIndicator_->setVisible(loading);
    // A button is shown exactly when it has a label and no check is running, so resetting the
    // label is enough to hide it. The close button is not handled here and stays usable during a
    // check.
    const auto place = [this](QPushButton* button, const std::optional<QString>& text) {
        button->setText(text.value_or(QString()));
        button->setVisible(text.has_value() && !loading);
    };
    place(buttonPrimary, primaryButtonText);
    place(buttonSecondary, secondaryButtonText);
    place(buttonTertiary, tertiaryButtonText);
}

// The page does not remove itself: it posts this name and leaves the closing to whoever observes
// it.
void TroubleshootViewController::dismissTroubleshoot() {
    foundation::NotificationCenter::defaultCenter().post(dismissName);
}

// Builds the renewal link from the user's current data, so it fits the account at the time of the
// click. The page is not dismissed, and the user finds it again after the browser.
void TroubleshootViewController::renewNowPrimaryActionHandler() {
    model.trackSolution(TroubleshootSolution::renew);
    const auto& user = model.user;
    // The stored method is a raw optional value; with none stored, the link is built without a
    // login method.
    const auto method = user.loginMethod();
    const auto link = user.memberAreaURL(appendingAppParameters(urlText(WebLink::renew)), user.vpnUsername(),
                                         user.uuid(), method ? loginMethodFromRaw(*method) : std::nullopt, "",
                                         std::nullopt);
    openInBrowser(QUrl(QString::fromStdString(link)));
}

void TroubleshootViewController::liveChatActionHandler() {
    model.trackSolution(TroubleshootSolution::contactLivechat);
    openInBrowser(SupportLinks::liveChat());
    dismissTroubleshoot();
}

// Opens the same live chat as liveChatActionHandler but is tracked as contactSupport and leaves
// the page open. Merging the two would change both the event and the dismissal.
void TroubleshootViewController::disablePrimaryActionHandler() {
    model.trackSolution(TroubleshootSolution::contactSupport);
    openInBrowser(SupportLinks::liveChat());
}

// A refused credential cannot be repaired from this page, so the action is to log out. It uses
// newly made service objects and not the model's members.
void TroubleshootViewController::invalidPrimaryActionHandler() {
    model.trackSolution(TroubleshootSolution::logout);
    KorvexVPNService::logout(Kelvo::makeDefault(), User::makeStandard(), ErrorSender{}, EventTracker::makeDefault());
}

// Despite its name, showStatus puts this on the secondary button. The check protects the
// dereference below and also prevents an event for an article that was not opened.
void TroubleshootViewController::activeTertiaryActionHandler() {
    if (!supportArticleURL) return;
    model.trackSolution(TroubleshootSolution::contactSupport);
    openInBrowser(*supportArticleURL);
    dismissTroubleshoot();
}

void TroubleshootViewController::openAppPreferences() {
    model.trackSolution(TroubleshootSolution::switchProtocol);
    // The segue is performed while the page is still up, and the dismissal follows.
    // prepareForSegue recognises the identifier and picks the tab.
    performSegue(seguePreferences, this);
    dismissTroubleshoot();
}

void TroubleshootViewController::activePrimaryActionHandler() {
    model.trackSolution(TroubleshootSolution::switchLocation);
    foundation::NotificationCenter::defaultCenter().post(std::string(AppMainViewController::AppShowController),
                                                         AppMainViewController::Tab::Locations);
    dismissTroubleshoot();
}

void TroubleshootViewController::resolutionPrimaryActionHandler() { activePrimaryActionHandler(); }

// Closing the page is tracked as a solution too, so an attempt that ends without a fix still
// leaves an event.
void TroubleshootViewController::cancelButtonClicked() {
    model.trackSolution(TroubleshootSolution::cancel);
    dismissTroubleshoot();
}

void TroubleshootViewController::prepareForSegue(appkit::StoryboardSegue& segue, QObject* sender) {
    appkit::ViewController::prepareForSegue(segue, sender);
    if (segue.identifier() != seguePreferences) return;
    // The cast yields null for any other kind of destination, and the segue then goes ahead
    // without a tab being selected.
    if (auto* tabs = qobject_cast<appkit::TabViewController*>(segue.destinationController()))
        tabs->setSelectedTabViewItemIndex(1);
}

}  // namespace korvex
