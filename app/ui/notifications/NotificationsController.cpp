/*
 * Shows the stored notifications as rows and carries out the actions that they or other senders
 * post. A row's button does not act directly: its action is posted to the default notification
 * center and comes back through the observers set up in viewDidLoad(), so it meets the same checks
 * as an action posted from elsewhere. Closing a row goes through the model, and the list is
 * rebuilt only if that succeeds. The list and the empty page share one column, and reload() sets
 * which of them is hidden.
 */
#include "notifications/NotificationsController.h"

#include "api/AppManager.h"
#include "appkit/Strings.h"
#include "appkit/Workspace.h"
#include "notifications/DesktopApplication.h"
#include "notifications/NotificationRowView.h"
#include "shell/AppMainViewController.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <array>
#include <optional>
#include <utility>

namespace korvex {

namespace {

using Tab = AppMainViewController::Tab;

// The object of a push action when it is text; push actions take nothing else.
std::optional<QString> textObject(const std::any& object) {
    // An any only yields the exact type it holds, so the three text types are tried in turn. The
    // pointer form of any_cast gives null on a mismatch instead of throwing.
    if (const auto* text = std::any_cast<std::string>(&object))
        return QString::fromStdString(*text);
    if (const auto* text = std::any_cast<QString>(&object)) return *text;
    if (const auto* text = std::any_cast<const char*>(&object); text && *text)
        return QString::fromUtf8(*text);
    return std::nullopt;
}

// Matches the whole name, with case: "support" gives Tab::Support1, "Support" gives nothing.
std::optional<Tab> screenTab(const QString& name) {
    static constexpr std::array<std::pair<const char*, Tab>, 6> screens{{
        {"dashboard", Tab::Dashboard},
        {"locations", Tab::Locations},
        {"support", Tab::Support1},
        {"profile", Tab::Profile},
        {"refer-a-friend", Tab::ReferFriend},
        {"settings", Tab::Notifications},
    }};
    for (const auto& [screen, tab] : screens)
        if (name == QLatin1String(screen)) return tab;
    return std::nullopt;
}

}  // namespace

NotificationsController::NotificationsController(std::unique_ptr<NotificationsListModel> model,
                                                 PushActionAllowList allowList, QObject* parent)
    : BaseViewController(parent), model_(std::move(model)), allowList_(std::move(allowList)) {}

NotificationsController::~NotificationsController() = default;

void NotificationsController::loadView() {
    auto* page = new QWidget;
    page->setObjectName("Notifications");
    page->setAttribute(Qt::WA_StyledBackground);
    page->setStyleSheet(
        "#Notifications { background: #1d2046; } QLabel { color: white; }"
        "QScrollArea, #notificationList { background: transparent; border: none; }");
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    auto* title = new QLabel(appkit::Strings::localized("notifications.title"), page);
    title->setObjectName("notificationsTitle");
    title->setStyleSheet("font-size: 18px; font-weight: 600;");
    column->addWidget(title);

    list_ = new QScrollArea(page);
    list_->setObjectName("notificationScroll");
    list_->setWidgetResizable(true);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget;
    content->setObjectName("notificationList");
    listColumn_ = new QVBoxLayout(content);
    listColumn_->setContentsMargins(0, 0, 0, 0);
    listColumn_->setSpacing(8);
    // reload() inserts rows ahead of this stretch, which stays last and keeps a short list at the
    // top.
    listColumn_->addStretch(1);
    list_->setWidget(content);
    column->addWidget(list_, 1);

    empty_ = new QWidget(page);
    empty_->setObjectName("notificationsEmpty");
    auto* emptyColumn = new QVBoxLayout(empty_);
    emptyColumn->setContentsMargins(0, 0, 0, 0);
    emptyColumn->addStretch(1);
    for (const auto& [key, name] : {std::pair{"notifications.empty.title", "emptyTitle"},
                                    std::pair{"notifications.empty.message", "emptyMessage"}}) {
        auto* label = new QLabel(appkit::Strings::localized(key), empty_);
        label->setObjectName(name);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignCenter);
        emptyColumn->addWidget(label);
    }
    emptyColumn->addStretch(2);
    column->addWidget(empty_, 1);
    setView(page);
}

void NotificationsController::viewDidLoad() {
    auto& center = foundation::NotificationCenter::defaultCenter();
    const auto observe = [&](std::string_view name, void (NotificationsController::*action)(
                                                        const foundation::Notification&)) {
        // The callbacks capture this, so the tokens are kept in observers_ and share the
        // controller's lifetime.
        observers_.push_back(center.addObserver(
            std::string(name),
            [this, action](const foundation::Notification& n) { (this->*action)(n); }));
    };
    observe(OpenUrlPushNotification, &NotificationsController::openURL);
    observe(OpenAppPushNotification, &NotificationsController::openApp);
    observe(OpenScreenPushNotification, &NotificationsController::openScreen);
    observe(OpenMemberAreaPushNotification, &NotificationsController::openMemberArea);
    observe(QuickConnectPushNotification, &NotificationsController::quickConnect);
    reload();
}

void NotificationsController::viewWillAppear() {
    reload();
    model_->trackView();
}

void NotificationsController::reload() {
    // Until loadView() has run there is no column to fill.
    if (!listColumn_) return;
    // Deletion is put off because a row's own close button can lead here, through closeRow(),
    // while its click is still being handled. rows_ drops the old rows at once.
    for (auto* row : rows_) row->deleteLater();
    rows_.clear();
    const auto notifications = model_->notifications();
    // Counting up from 0 keeps the model's order and puts the new rows ahead of old ones still
    // waiting to be deleted.
    int at = 0;
    for (const auto& notification : notifications) {
        NotificationRowView::Actions actions;
        actions.callToAction = [this](const std::string& action, const std::string& value) {
            callToAction(action, value);
        };
        // The id is copied, as the notification is gone when the click comes. A missing id becomes
        // an empty one, which closeRow() ignores.
        actions.close = [this, id = notification.id.value_or("")] { closeRow(id); };
        auto* row = new NotificationRowView(notification, std::move(actions));
        listColumn_->insertWidget(at++, row);
        rows_.push_back(row);
    }
    const QVariant list = QVariant::fromValue(notifications);
    // The answers are used as hidden states, and both transformers see the same list.
    list_->setHidden(transformed("NotificationNonEmptyTransformer", list).toBool());
    empty_->setHidden(transformed("NotificationEmptyTransformer", list).toBool());
}

// Text that equals none of the known names does nothing. For example, OpenScreenPushNotification
// with the value profile is posted, comes back to openScreen() and ends at Tab::Profile.
void NotificationsController::callToAction(const std::string& action, const std::string& value) {
    // A row's button posts only one of the push actions; its value goes through the same checks.
    for (const auto name : {OpenUrlPushNotification, OpenAppPushNotification,
                            OpenScreenPushNotification, OpenMemberAreaPushNotification}) {
        if (action == name) {
            foundation::NotificationCenter::defaultCenter().post(std::string(name), value);
            return;
        }
    }
    // Quick connect takes no object, so the button's value is dropped.
    if (action == QuickConnectPushNotification)
        foundation::NotificationCenter::defaultCenter().post(
            std::string(QuickConnectPushNotification));
}

void NotificationsController::closeRow(const std::string& id) {
    // False from the model means no match or a failed read or save; the list then stays as it is.
    if (id.empty() || !model_->close(id)) return;
    reload();
}

void NotificationsController::openURL(const foundation::Notification& notification) {
    const auto text = textObject(notification.object);
    if (!text || !allowList_.allowsLink(*text)) return;
    // Strict parsing leaves a malformed link invalid instead of repairing it into something other
    // than the text that was checked.
    appkit::Workspace::shared().openURL(QUrl(*text, QUrl::StrictMode));
}

void NotificationsController::openApp(const foundation::Notification& notification) {
    const auto id = textObject(notification.object);
    if (!id || !allowList_.allowsApplication(*id)) return;
    // The path is found from the allow-list's own entry, never made from the message.
    const auto entry = allowList_.applicationIds.find(*id);
    if (const auto path = DesktopApplication::resolve(*entry)) DesktopApplication::launch(*path);
}

void NotificationsController::openScreen(const foundation::Notification& notification) {
    const auto name = textObject(notification.object);
    if (!name) return;
    const auto tab = screenTab(*name);
    if (!tab) return;
    // The settings name needs two steps: the preferences segue, then the tab post that the other
    // names use alone.
    if (*name == QLatin1String("settings")) performSegue(seguePreferences, this);
    foundation::NotificationCenter::defaultCenter().post(
        std::string(AppMainViewController::AppShowController), *tab);
}

void NotificationsController::openMemberArea(const foundation::Notification& notification) {
    const auto path = textObject(notification.object);
    if (!path) return;
    // The model checks the path and builds the link; for a refused path it gives nothing and no
    // page opens.
    if (const auto link = model_->memberAreaLink(*path)) appkit::Workspace::shared().openURL(*link);
}

void NotificationsController::quickConnect(const foundation::Notification&) {
    const auto& kelvo = model_->kelvo();
    const auto manager = kelvo ? kelvo->kelvoManager : nullptr;
    // Without a manager the status is 0, so the two branches that use the manager are reached only
    // when there is one.
    const auto status = manager ? manager->getCurrentVPNStatus() : std::int64_t{0};
    if (status == 3) {
        AppManager::shared().lastVPNStateConnected = false;
        manager->disconnectVPN();
    } else if (status == 2) {
        manager->cancelVPN();
    } else {
        model_->connectRecommended();
    }
}

}  // namespace korvex
