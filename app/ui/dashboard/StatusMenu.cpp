/*
 * Runs a status item whose icon follows VPN state notifications and whose menu is rebuilt on each
 * showing, plus a popover controller with its own toggle button. Both toggles act on the status
 * read from the manager at that moment, not on the icon or a stored state: 2 cancels, 3
 * disconnects, and other values lead to a connect. StatusMenu checks the account first and
 * connects through ConnectButtonModel, while StatusMenuModel calls quickConnect itself and passes
 * the outcome to ConnectButtonModel's error handler.
 */
#include "dashboard/StatusMenu.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include "api/AppManager.h"
#include "appkit/Application.h"
#include "appkit/Image.h"
#include "appkit/Strings.h"
#include "appkit/Window.h"
#include "shell/BaseViewController.h"
#include "dashboard/DashboardSupport.h"
#include "engine/KelvoNotificationName.h"

namespace korvex {

// Seeds the state from the manager, since notifications report only later changes. The initialiser
// reads this->kelvo because the parameter of the same name has already been moved from.
StatusMenuModel::StatusMenuModel(std::shared_ptr<Kelvo> kelvo)
    : kelvo(std::move(kelvo)),
      vpnStatus_(connectionStateFromSDKStatus(this->kelvo->kelvoManager->getCurrentVPNStatus())) {
    observer_ = foundation::NotificationCenter::defaultCenter().addObserver(
        std::string(KelvoNotificationName::KelvoVPNStateNotification),
        [this](const foundation::Notification& n) { applyStateNotification(n); });
}

// Stores into an atomic directly, with no hop to the main queue. A notification without connection
// info leaves the state as it was.
void StatusMenuModel::applyStateNotification(const foundation::Notification& notification) {
    if (const auto* info = dashboard::connectionInfo(notification)) vpnStatus_ = info->state;
}

void StatusMenuModel::toggle() {
    const auto status = kelvo->kelvoManager->getCurrentVPNStatus();
    if (status == 2) {
        kelvo->kelvoManager->cancelVPN();
        return;
    }
    if (status == 3) {
        // Cleared before the disconnect starts, so code that reacts to the disconnect already
        // reads false.
        AppManager::shared().lastVPNStateConnected = false;
        kelvo->kelvoManager->disconnectVPN();
        return;
    }
    kelvo->quickConnect(ConnectVia::SmartConnect, SelectedInterfaceScreen::Topbar, ConnectionInitiatedBy::User,
                        SelectedInterface::Recommended, true, [](std::optional<foundation::Error> error) {
                            // The handler can show a sheet, so the error is moved to the main
                            // queue first.
                            foundation::DispatchQueue::main().async(
                                [error = std::move(error)] { ConnectButtonModel::handleConnectError(error); });
                        });
}

StatusMenuController::StatusMenuController(QObject* parent)
    : BaseViewController(parent), model(Kelvo::makeDefault()) {}

void StatusMenuController::loadView() {
    auto* root = new QWidget;
    root->setObjectName("statusMenuController");
    auto* layout = new QVBoxLayout(root);
    auto* toggle = new QPushButton(appkit::Strings::localized("status.menu.connect"), root);
    toggle->setObjectName("toggleConnection");
    layout->addWidget(toggle);
    QObject::connect(toggle, &QPushButton::clicked, this, [this] { toggleConnection(); });
    setView(root);
}

// kelvo and appPreferences are declared before connectModel_ and so are initialised first;
// connectModel_ must read them through this, as the parameters are moved from.
StatusMenu::StatusMenu(AppPreferences appPreferences, std::shared_ptr<Kelvo> kelvo, QObject* parent)
    : QObject(parent),
      kelvo(std::move(kelvo)),
      appPreferences(std::move(appPreferences)),
      statusItem_(new appkit::StatusItem(this)),
      connectModel_(this->kelvo, this->appPreferences, SelectedInterfaceScreen::Topbar),
      menuPopover_(std::make_unique<StatusMenuController>()) {
    statusItem_->setAction([this] { statusMenuClicked(); });
    setIcon("StatusMenuDisconnected");
    stateObserver_ = foundation::NotificationCenter::defaultCenter().addObserver(
        std::string(KelvoNotificationName::KelvoVPNStateNotification), [this](const foundation::Notification& n) {
            const auto* info = dashboard::connectionInfo(n);
            if (!info) return;
            // Copied because the info belongs to the notification, and queued work may run after
            // that is gone.
            auto copy = *info;
            dashboard::onMain<StatusMenu>(this, [copy](auto& self) { self.updateIcon(copy); });
        });
}

StatusMenu::~StatusMenu() {
    stateObserver_.reset();
    // The menu is created without a parent, so it is deleted here; a null pointer makes this a
    // no-op.
    delete menu_;
}

void StatusMenu::statusMenuClicked() { showMenu(); }

void StatusMenu::showMenu() {
    if (!statusItem_) return;
    // The last menu may still be waiting for its deferred deletion. Deleting it now is fine, as Qt
    // drops the events posted to a destroyed object.
    delete menu_;
    auto* menu = new QMenu;
    menu->setObjectName("statusMenu");
    makeToggleItem(*menu);
    makeOpenItem(*menu);
    makeQuitItem(*menu);
    QObject::connect(menu, &QMenu::aboutToHide, this, [this] { menuDidClose(); });
    // Must be set before the popup, because menuDidClose reads it when the menu hides.
    menu_ = menu;
    statusItem_->setMenu(menu);
    statusItem_->popUpMenu(menu);
}

void StatusMenu::menuDidClose() {
    if (statusItem_) statusItem_->setMenu(nullptr);
    // Deferred because this runs inside the menu's own aboutToHide signal, and the chosen action's
    // triggered signal can still follow it.
    if (menu_) menu_->deleteLater();
}

QAction* StatusMenu::makeToggleItem(QMenu& menu) {
    const auto status = kelvo->kelvoManager->getCurrentVPNStatus();
    // The text is fixed when the menu is built; toggle reads the status afresh, so a change while
    // the menu is open decides what the click does.
    const char* key = (status == 2 || status == 3) ? "status.menu.disconnect" : "status.menu.connect";
    auto* action = menu.addAction(appkit::Strings::localized(key));
    action->setObjectName("toggleConnect");
    QObject::connect(action, &QAction::triggered, this, [this] { toggle(); });
    return action;
}

QAction* StatusMenu::makeOpenItem(QMenu& menu) {
    auto* action = menu.addAction(appkit::Strings::localized("status.menu.open.app"));
    action->setObjectName("makeAppVisible");
    action->setShortcut(QKeySequence("O"));
    QObject::connect(action, &QAction::triggered, this, [this] { showApp(); });
    return action;
}

QAction* StatusMenu::makeQuitItem(QMenu& menu) {
    auto* action = menu.addAction(appkit::Strings::localized("status.menu.quit.app"));
    action->setObjectName("quitApp");
    action->setShortcut(QKeySequence("Q"));
    QObject::connect(action, &QAction::triggered, this, [this] { quitApp(); });
    return action;
}

void StatusMenu::toggle() {
    const auto status = kelvo->kelvoManager->getCurrentVPNStatus();
    if (status == 2) {
        kelvo->kelvoManager->cancelVPN();
    } else if (status == 3) {
        AppManager::shared().lastVPNStateConnected = false;
        kelvo->kelvoManager->disconnectVPN();
    } else if (BaseViewController::accountAllowsConnect()) {
        // Only this branch needs the account check; cancelling and disconnecting work without it.
        connectRecommended();
    }
}

void StatusMenu::connectRecommended() { connectModel_.connect(); }

void StatusMenu::showApp() {
    auto* app = appkit::Application::shared();
    if (app && appPreferences.hideFromDock()) app->setActivationPolicy(appkit::Application::ActivationPolicy::regular);
    if (auto* window = app ? app->firstAppWindow() : nullptr) {
        if (window->isMinimized()) window->showNormal();
        window->makeKeyAndOrderFront();
    }
    if (app) app->activate();
}

void StatusMenu::quitApp() {
    showApp();
    if (auto* app = appkit::Application::shared()) app->terminate();
}

void StatusMenu::updateIcon(const Kelvo::ConnectionInfo& info) {
    // There is no default case, so compilers that warn about unhandled enumerators point here when
    // a state is added.
    switch (info.state) {
        case KelvoConnectionState::Connected:
        case KelvoConnectionState::UnableToBrowse:
            setIcon("StatusMenuConnected");
            return;
        case KelvoConnectionState::Connecting:
        case KelvoConnectionState::Redialing:
        case KelvoConnectionState::Disconnecting:
            setIcon("StatusMenuConnecting");
            return;
        case KelvoConnectionState::Disconnected:
            setIcon("StatusMenuDisconnected");
            return;
        case KelvoConnectionState::UnableToConnect:
            // Error 5043 keeps the current icon; a failure with another code, or with no error
            // attached, shows disconnected.
            if (info.error && info.error->code == 5043) return;
            setIcon("StatusMenuDisconnected");
            return;
    }
}

void StatusMenu::setIcon(const QString& name) {
    iconName_ = name;
    if (statusItem_) statusItem_->setImage(appkit::Image::named(name));
}

}  // namespace korvex
