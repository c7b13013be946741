/*
 * Keeps the account page's state in fields and mirrors it into widgets. Handlers change the fields
 * and then call changed(), whose profileChanged signal runs the one slot in loadView that copies
 * them to the screen. Appearing resets the page and starts refreshProfile; the model's answer goes
 * to handleProfileResult, which fills in the profile first and lets the account-state messages
 * override parts of it. Notifications about the login or the VPN account enter the same cycle.
 * Callbacks that can outlive the controller hold a weak reference to alive_ and return early once
 * it has expired.
 */
#include "account/ProfileViewController.h"

#include "addon/AddonDialog.h"
#include "api/Networking.h"
#include "api/UserAuthentication.h"
#include "appkit/Color.h"
#include "appkit/Strings.h"
#include "appkit/Workspace.h"
#include "engine/Kelvo.h"
#include "engine/KorvexVPNService.h"
#include "foundation/EventTracker.h"
#include "foundation/PreservedPreferences.h"
#include "kit/Alert.h"
#include "shell/InitialViewController.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace korvex {

namespace {

// Lowercases the whole text, then raises each letter that starts the text or follows white space:
// ONE MONTH becomes One Month. Other characters do not start a word, so PRE-PAID becomes Pre-paid
// and 3MONTHS becomes 3months. Empty text gives the placeholder.
QString capitalizedOrPlaceholder(const std::string& text) {
    if (text.empty()) return ProfileViewController::placeholder;
    QString out = QString::fromStdString(text).toLower();
    bool start = true;
    for (auto& c : out) {
        if (start && c.isLetter()) c = c.toUpper();
        start = c.isSpace();
    }
    return out;
}

QString orPlaceholder(const std::string& text) {
    return text.empty() ? QString(ProfileViewController::placeholder)
                        : QString::fromStdString(text);
}

// The fallback is used when the colour set has no entry of that name, so callers get a colour
// either way.
QColor namedColor(const char* name, QColor fallback) {
    return appkit::Color::named(name).value_or(fallback);
}

// HexArgb writes alpha first, the order Qt style sheets read in eight-digit colours: opaque 235,
// 87, 87 gives #ffeb5757.
QString colorStyle(const QColor& color) {
    return QString("color: %1;").arg(color.name(QColor::HexArgb));
}

QLabel* plainLabel(const QString& name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);  // texts from the backend are never markup
    label->setWordWrap(true);
    return label;
}

}  // namespace

ProfileViewController::ProfileViewController(QObject* parent)
    : BaseViewController(parent),
      model_(std::make_shared<ProfileModel>(
          Networking::sharedPointer(), User::makeStandard(), EventTracker::makeDefault(),
          PreservedPreferences::makeStandard(), Kelvo::makeDefault(),
          UserAuthentication::makeDefault())) {}

// A pending label timer is invalidated because its callback refers to this controller. The
// callback's own alive_ check covers the same case.
ProfileViewController::~ProfileViewController() {
    *alive_ = false;
    if (usernameCopiedTimer_) usernameCopiedTimer_->invalidate();
}

// The single step from state to screen. Before loadView has connected its slot the signal changes
// no widget, so handlers may call this at any time.
void ProfileViewController::changed() {
    emit profileChanged();
}

void ProfileViewController::viewDidLoad() {
    registerObservers();
}

// Called once, from viewDidLoad; a second call would run every handler twice per notification. The
// returned tokens are kept in observers_ for as long as the controller lives.
void ProfileViewController::registerObservers() {
    auto& center = foundation::NotificationCenter::defaultCenter();
    observers_.push_back(center.addObserver(std::string(User::LoggedInChanged),
                                            [this](const auto&) { loggedInPreferenceChanged(); }));
    for (auto name :
         {UserAuthentication::VPNAccountDidChangeNotification, ProfileUpdateNotification})
        observers_.push_back(
            center.addObserver(std::string(name), [this](const auto&) { vpnAccountDidChange(); }));
}

// The order matters: resetProfile sets hideMemberAreaButton_ to false, so the test group is
// applied after it. The three messages are then unset rather than left at the placeholder; the
// view hides their boxes in both cases.
void ProfileViewController::viewWillAppear() {
    resetProfile();
    subscriptionStatusMessage_.reset();
    expiryReason_.reset();
    gracePeriodMessage_.reset();
    applyTestGroup();
    changed();
    refreshProfile();
}

void ProfileViewController::applyTestGroup() {
    hideMemberAreaButton_ = model_->preservedPreferences.userTestGroup() == UserTestGroup::GroupB;
}

// Does not reset first, so the previous values stay on screen beside the loading text until the
// answer arrives. If no account is left, refreshProfile does the reset.
void ProfileViewController::vpnAccountDidChange() {
    applyTestGroup();
    changed();
    refreshProfile();
}

// Blanks the texts instead of showing placeholders, and starts no fetch. Unsetting username_ also
// makes showCopyUsername false, which hides the copy button.
void ProfileViewController::loggedInPreferenceChanged() {
    email_.clear();
    subscriptionType_.clear();
    subscriptionStatus_.clear();
    billingCycle_.clear();
    expiry_.clear();
    username_.reset();
    expiryReason_.reset();
    gracePeriodMessage_.reset();
    subscriptionStatusMessage_.reset();
    changed();
}

// Returns the page to its no-data state. Because loadingProfile_ is among the flags, this also
// ends the loading display when refreshProfile finds no account.
void ProfileViewController::resetProfile() {
    for (auto* text : {&email_, &subscriptionType_, &subscriptionStatus_, &expiry_, &billingCycle_})
        *text = placeholder;
    for (auto* text :
         {&username_, &expiryReason_, &gracePeriodMessage_, &subscriptionStatusMessage_})
        *text = QString(placeholder);
    for (auto* flag : {&loadingProfile_, &activeDedicatedAddons_, &hideGetPortForwardingButton_,
                       &hideTresslyAddon_, &hideAddonsTableView_, &shouldShowSwitchUserButton_,
                       &hideMemberAreaButton_, &showAddonsSection_, &showUsernameCopiedLabel_})
        *flag = false;
    vpnAccountCount_ = 0;
    activeAddonsContent_.clear();
    changed();
}

void ProfileViewController::refreshProfile() {
    const auto stored = model_->user.vpnUsername();
    const auto accounts = model_->preservedPreferences.vpnAccounts();
    // Either a stored username or one saved account is enough to ask for a profile; only with
    // neither is the page reset.
    if (!stored && accounts.empty()) return resetProfile();
    // Set before the request, because the answer may come while fetchProfile is still running. Set
    // afterwards, the flag would stay true with no later answer to clear it.
    loadingProfile_ = true;
    vpnAccountCount_ = static_cast<int>(accounts.size());
    changed();
    // An account not on the web sign-in gets its answer at once, so the spinner always ends.
    model_->fetchProfile(
        [this, alive = std::weak_ptr<bool>(alive_)](ProfileModel::ProfileResult result) {
            // An expired reference means the controller was destroyed while the request ran, so no
            // member may be touched.
            if (alive.expired()) return;
            handleProfileResult(result);
        });
}

void ProfileViewController::handleProfileResult(const ProfileModel::ProfileResult& result) {
    loadingProfile_ = false;
    // On failure only the loading state ends; the values already on the page are kept.
    if (!result) return changed();
    const auto& profile = result->body;
    email_ = orPlaceholder(profile.email);
    const auto stored = model_->user.vpnUsername();
    // The username comes from the locally stored account, not from the response.
    username_ = stored && !stored->empty() ? QString::fromStdString(*stored) : QString(placeholder);
    subscriptionType_ = capitalizedOrPlaceholder(profile.clientType);
    subscriptionStatus_ = capitalizedOrPlaceholder(profile.status);
    billingCycle_ = capitalizedOrPlaceholder(profile.billingCycle);
    // Compares the raw status, exact and in lower case. subscriptionStatus_ holds the capitalised
    // form, Expired, and would not match.
    const bool expired = profile.status == "expired";
    const QColor error = namedColor("Error", QColor(235, 87, 87));
    expiryTextColor_ = expired ? error : namedColor("TextColor", Qt::white);
    // The label exists only once loadView has run, while refreshProfile is public and can be
    // called earlier.
    if (lblExpire_) {
        lblExpire_->setText(appkit::Strings::localized(expired ? "profile.account.expired.label"
                                                               : "profile.expires.on"));
        lblExpire_->setStyleSheet(
            colorStyle(expired ? error : namedColor("ExpireTextColor", Qt::lightGray)));
    }
    expiry_ = profile.expiryDate.empty()
                  ? QString(placeholder)
                  : QString::fromStdString(ProfileModel::displayDate(profile.expiryDate));
    activeAddonsContent_ = profile.activeAddons.value_or(std::vector<ActiveAddon>{});
    hideAddonsTableView_ = activeAddonsContent_.empty();
    // These flags control the purchase buttons: an add-on the account already has is not offered
    // again.
    activeDedicatedAddons_ = model_->hasDedicatedIpAddon(profile.activeAddons);
    hideGetPortForwardingButton_ = model_->hasPortForwardingAddon(profile.activeAddons);
    // Hidden unless the user has the password manager and lacks the add-on. Unlike the two flags
    // above, this one reads the add-ons from the stored user, not from the response.
    hideTresslyAddon_ =
        !model_->user.passwordManager() || model_->hasTresslyAddon(model_->user.activeAddons());
    showAddonsSection_ = model_->preservedPreferences.isB2C();
    // Must follow the assignments to expiry_ and expiryTextColor_, since a grace period replaces
    // both.
    showAccountStateMessages(User::makeStandard());
    showCancelledSubscriptionMessage(profile);
    changed();
}

// Expired is tested first and so wins over a grace period. Each branch clears the other's message,
// so the two boxes do not appear together.
void ProfileViewController::showAccountStateMessages(const User& user) {
    if (user.status() == User::Status::Expired) {
        gracePeriodMessage_.reset();
        const auto reason = user.expiryReason();
        // A missing or empty reason falls back to the general expired text, so an expired account
        // is never left without an explanation.
        expiryReason_ = reason && !reason->empty()
                            ? QString::fromStdString(*reason)
                            : appkit::Strings::localized("profile.account.expired");
    } else if (user.gracePeriod()) {
        expiryReason_.reset();
        expiryTextColor_ = appkit::Color::rgb(0.93, 0.58, 0.05);
        // The date gives way to the days remaining, in orange, because during the grace period
        // that is the deadline that counts for the user.
        expiry_ = appkit::Strings::localizedFormat("profile.grace.period.days.remaining.message",
                                                   {QString::number(user.graceDaysRemaining())});
        gracePeriodMessage_ = appkit::Strings::localized("profile.grace.period.message");
    }
}

// Shows the message only when all conditions hold: the user is active and outside a grace period,
// renewalInvoiceGenerated is present and equal to 1, and autoRecurring is 0. An absent invoice
// value counts as no. Each refresh that shows the message also tracks a view of it.
void ProfileViewController::showCancelledSubscriptionMessage(const ProfileResponseModel& profile) {
    const auto& user = model_->user;
    if (user.status() != User::Status::Active || user.gracePeriod()) return;
    if (!profile.renewalInvoiceGenerated || *profile.renewalInvoiceGenerated != 1) return;
    if (profile.paymentGateway.autoRecurring != 0) return;
    model_->trackExpiryMessageViewed();
    subscriptionStatusMessage_ = appkit::Strings::localized("profile.subscribe.status.cancelled");
}

void ProfileViewController::memberAreaClicked() {
    appkit::Workspace::shared().openURL(QUrl(QString::fromStdString(model_->homeURL())));
}

// Opens the same payment page as renewNowClicked, but without tracking a renewal click.
void ProfileViewController::gracePeriodClicked() {
    appkit::Workspace::shared().openURL(
        QUrl(QString::fromStdString(model_->updatePaymentInfoURL())));
}

void ProfileViewController::renewNowClicked() {
    // Read once, so that the link tracked is exactly the link opened.
    const auto link = model_->updatePaymentInfoURL();
    model_->trackRenewClicked(link);
    appkit::Workspace::shared().openURL(QUrl(QString::fromStdString(link)));
}

void ProfileViewController::subcriptionStatusButtonClicked() {
    renewNowClicked();
}

void ProfileViewController::logoutClicked() {
    // The callback captures nothing and obtains its services when it runs, so it does not depend
    // on this page still existing.
    Alert().confirmLogout([] {
        KorvexVPNService::logout(Kelvo::makeDefault(), User::makeStandard(), ErrorSender{},
                                 EventTracker::makeDefault());
    });
}

// Only announces the wish to switch; showing the account list is left to whoever observes the
// notification.
void ProfileViewController::switchUserClicked() {
    foundation::NotificationCenter::defaultCenter().post(
        std::string(InitialViewController::ShowVPNAccountsNotification));
}

// Every click copies, but only the first starts the label timer. With clicks at 0 and 0.6 seconds
// both write the clipboard, and the label still disappears about 1 second after the first.
void ProfileViewController::copyUsernameClicked() {
    auto* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(username_.value_or(QString()));
    if (usernameCopiedTimer_) return;
    showUsernameCopiedLabel_ = true;
    changed();
    usernameCopiedTimer_ = foundation::Timer::scheduled(
        std::chrono::duration<double>(1.0), false,
        [this, alive = std::weak_ptr<bool>(alive_)](foundation::Timer& timer) {
            if (alive.expired()) return;
            timer.invalidate();
            // Clearing the pointer is what allows the next click to show the label again; while it
            // is set, copyUsernameClicked returns early.
            usernameCopiedTimer_.reset();
            showUsernameCopiedLabel_ = false;
            changed();
        });
}

void ProfileViewController::buyDedicatedIPAddonsClicked() {
    openAddonDialog(dedicatedIpAddon, WebLink::dedicatedIpDetails, model_->addonsURL());
}

void ProfileViewController::buyPortForwardingAddonsClicked() {
    openAddonDialog(portForwardingAddon, WebLink::portForwardingDetails,
                    model_->getPortForwardingURL());
}

// Works with two pages: the details page is shown in the dialog, and memberAreaPage opens in the
// workspace only if the dialog answers getResponse. The first click is tracked when the dialog is
// requested, the second only after that answer.
void ProfileViewController::openAddonDialog(const char* name, WebLink details,
                                            const std::string& memberAreaPage) {
    model_->trackAddonDetailsClicked(name);
    const QUrl page(QString::fromStdString(appendingAppParameters(urlText(details))));
    AddonDialog::present(
        isViewLoaded() ? window() : nullptr, page,
        [this, alive = std::weak_ptr<bool>(alive_), name = std::string(name),
         memberAreaPage](int response) {
            if (alive.expired() || response != AddonDialog::getResponse) return;
            model_->trackAddonClicked(name);
            appkit::Workspace::shared().openURL(QUrl(QString::fromStdString(memberAreaPage)));
        });
}

// Builds the widgets once, top to bottom in the order they are added, and connects them to
// profileChanged at the end. The local lambdas capture by reference and are used only during this
// call.
void ProfileViewController::loadView() {
    auto* page = new QWidget;
    page->setObjectName("Profile");
    page->setAttribute(Qt::WA_StyledBackground);
    page->setStyleSheet(
        "#Profile, #profileContent { background: #1d2046; } QLabel { color: white; }"
        " QLabel[caption=\"true\"] { color: #a9acc6; font-size: 11px; }");
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(page);
    scroll->setObjectName("profileScroll");
    scroll->setFrameShape(QFrame::NoFrame);
    // The content takes the width of the viewport, so long texts wrap. With the horizontal bar
    // switched off, anything wider would be out of reach.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    content_ = new QWidget;
    content_->setObjectName("profileContent");
    scroll->setWidget(content_);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(18, 16, 18, 16);
    column->setSpacing(4);

    auto* title = new QLabel(appkit::Strings::localized("profile.title"), content_);
    title->setObjectName("profileTitle");
    title->setStyleSheet("font-size: 18px; font-weight: 600;");
    column->addWidget(title);
    auto* loading = new QLabel(appkit::Strings::localized("profile.loading"), content_);
    loading->setObjectName("loadingProfile");
    column->addWidget(loading);

    // Adds a caption and a value label to the column and returns the value label for the update
    // slot. A given extra layout is placed to the right of the value, as with the copy button
    // beside the username.
    auto field = [&](const char* captionKey, const QString& name, QLayout* extra = nullptr) {
        auto* caption = new QLabel(appkit::Strings::localized(captionKey), content_);
        // The style rule for small grey captions selects on this property, so a label without it
        // gets the normal white text.
        caption->setProperty("caption", true);
        caption->setObjectName(name + "Caption");
        column->addSpacing(6);
        column->addWidget(caption);
        auto* value = plainLabel(name, content_);
        if (extra) {
            auto* line = new QHBoxLayout;
            line->addWidget(value, 1);
            line->addLayout(extra);
            column->addLayout(line);
        } else {
            column->addWidget(value);
        }
        return value;
    };
    auto* copyLine = new QHBoxLayout;
    auto* copy = new QPushButton(appkit::Strings::localized("profile.copy.username"), content_);
    copy->setObjectName("copyUsernameButton");
    connect(copy, &QPushButton::clicked, this, [this] { copyUsernameClicked(); });
    auto* copied = new QLabel(appkit::Strings::localized("profile.username.copied"), content_);
    copied->setObjectName("usernameCopiedLabel");
    copyLine->addWidget(copied);
    copyLine->addWidget(copy);

    auto* email = field("profile.email", "email");
    auto* username = field("profile.username", "username", copyLine);
    auto* type = field("profile.subscription.type", "subscriptionType");
    auto* status = field("profile.subscription.status", "subscriptionStatus");
    auto* cycle = field("profile.billing.cycle", "billingCycle");
    // Kept as a member, unlike the other labels, because handleProfileResult changes its wording
    // and colour directly.
    lblExpire_ = new QLabel(appkit::Strings::localized("profile.expires.on"), content_);
    lblExpire_->setObjectName("lblExpire");
    lblExpire_->setStyleSheet("font-size: 11px;");
    column->addSpacing(6);
    column->addWidget(lblExpire_);
    auto* expiry = plainLabel("expiry", content_);
    column->addWidget(expiry);

    // Puts a text and its button in one box and returns both box and text, so that hiding the box
    // removes the button and the spacing as well.
    auto message = [&](const QString& name, const char* buttonKey,
                       void (ProfileViewController::*action)()) {
        auto* box = new QWidget(content_);
        box->setObjectName(name + "Box");
        auto* line = new QVBoxLayout(box);
        line->setContentsMargins(0, 8, 0, 0);
        auto* text = plainLabel(name, box);
        line->addWidget(text);
        auto* button = new QPushButton(appkit::Strings::localized(buttonKey), box);
        button->setObjectName(name + "Button");
        connect(button, &QPushButton::clicked, this, action);
        line->addWidget(button, 0, Qt::AlignLeft);
        column->addWidget(box);
        return std::pair{box, text};
    };
    auto [reasonBox, reason] =
        message("expiryReason", "profile.renew.now", &ProfileViewController::renewNowClicked);
    auto [graceBox, grace] = message("gracePeriodMessage", "profile.update.payment",
                                     &ProfileViewController::gracePeriodClicked);
    auto [cancelledBox, cancelled] =
        message("subscriptionStatusMessage", "profile.subscribe",
                &ProfileViewController::subcriptionStatusButtonClicked);
    reason->setStyleSheet(colorStyle(namedColor("Error", QColor(235, 87, 87))));

    auto* addons = new QWidget(content_);
    addons->setObjectName("addonsSection");
    auto* addonColumn = new QVBoxLayout(addons);
    addonColumn->setContentsMargins(0, 10, 0, 0);
    auto* addonsTitle = new QLabel(appkit::Strings::localized("profile.addons"), addons);
    addonsTitle->setStyleSheet("font-size: 14px; font-weight: 600;");
    addonColumn->addWidget(addonsTitle);
    auto* addonList = plainLabel("activeAddons", addons);
    addonColumn->addWidget(addonList);
    auto* buyDedicated =
        new QPushButton(appkit::Strings::localized("profile.get.dedicated.ip"), addons);
    buyDedicated->setObjectName("buyDedicatedIPButton");
    connect(buyDedicated, &QPushButton::clicked, this, [this] { buyDedicatedIPAddonsClicked(); });
    auto* buyForwarding =
        new QPushButton(appkit::Strings::localized("profile.get.port.forwarding"), addons);
    buyForwarding->setObjectName("buyPortForwardingButton");
    connect(buyForwarding, &QPushButton::clicked, this,
            [this] { buyPortForwardingAddonsClicked(); });
    addonColumn->addWidget(buyDedicated);
    addonColumn->addWidget(buyForwarding);
    column->addWidget(addons);

    column->addSpacing(10);
    auto button = [&](const char* key, const QString& name,
                      void (ProfileViewController::*action)()) {
        auto* b = new QPushButton(appkit::Strings::localized(key), content_);
        b->setObjectName(name);
        connect(b, &QPushButton::clicked, this, action);
        column->addWidget(b);
        return b;
    };
    auto* memberArea = button("profile.member.area", "memberAreaButton",
                              &ProfileViewController::memberAreaClicked);
    auto* switchUser = button("profile.switch.account", "switchUserButton",
                              &ProfileViewController::switchUserClicked);
    button("profile.logout", "logoutButton", &ProfileViewController::logoutClicked);
    column->addStretch(1);

    // The widget pointers are captured by value, since the locals end with loadView. Using page as
    // the context object ends the connection when the page is destroyed, and the widgets inside it
    // go at the same time.
    connect(this, &ProfileViewController::profileChanged, page, [=, this] {
        loading->setVisible(loadingProfile_);
        email->setText(email_);
        username->setText(username_.value_or(QString()));
        copy->setVisible(showCopyUsername());
        copied->setVisible(showUsernameCopiedLabel_);
        type->setText(subscriptionType_);
        status->setText(subscriptionStatus_);
        cycle->setText(billingCycle_);
        expiry->setText(expiry_);
        expiry->setStyleSheet(expiryTextColor_ ? colorStyle(*expiryTextColor_) : QString());
        // A message counts as present only if it is set, not empty and not the placeholder. This
        // is why resetProfile can write the placeholder into the messages without any box
        // appearing.
        const auto shown = [](const std::optional<QString>& text) {
            return text && !text->isEmpty() && *text != placeholder;
        };
        reason->setText(expiryReason_.value_or(QString()));
        reasonBox->setVisible(shown(expiryReason_));
        grace->setText(gracePeriodMessage_.value_or(QString()));
        graceBox->setVisible(shown(gracePeriodMessage_));
        cancelled->setText(subscriptionStatusMessage_.value_or(QString()));
        cancelledBox->setVisible(shown(subscriptionStatusMessage_));
        addons->setVisible(showAddonsSection_);
        // One line per add-on: title, status and expiry, separated by dots and shown as the
        // backend wrote them.
        QStringList rows;
        for (const auto& addon : activeAddonsContent_)
            rows << QString::fromStdString(addon.title + " · " + addon.status + " · " +
                                           addon.expiry);
        addonList->setText(rows.join('\n'));
        addonList->setVisible(!hideAddonsTableView_);
        buyDedicated->setVisible(!activeDedicatedAddons_);
        buyForwarding->setVisible(!hideGetPortForwardingButton_);
        memberArea->setVisible(!hideMemberAreaButton_);
        // With a single account there is nothing to switch to, so the button needs at least two.
        switchUser->setVisible(vpnAccountCount_ > 1);
    });
    setView(page);
    // Connecting does not run the slot, so this first signal brings the new widgets in line with
    // state that may have been set before they existed.
    changed();
}

}  // namespace korvex
