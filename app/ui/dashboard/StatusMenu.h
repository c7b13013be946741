#pragma once

#include <QObject>
#include <QPointer>

#include <atomic>
#include <memory>

#include "appkit/StatusItem.h"
#include "shell/BaseViewController.h"
#include "dashboard/ConnectButtonModel.h"
#include "engine/Kelvo.h"
#include "foundation/AppPreferences.h"
#include "foundation/NotificationCenter.h"

class QMenu;

namespace korvex {

// The last known connection state, for the menu-bar item's controller.
class StatusMenuModel final {
public:
    explicit StatusMenuModel(std::shared_ptr<Kelvo> kelvo);
    KelvoConnectionState vpnStatus() const { return vpnStatus_; }
    // Cancels an attempt, disconnects a connection, or connects to the fastest server.
    void toggle();

    std::shared_ptr<Kelvo> kelvo;

private:
    void applyStateNotification(const foundation::Notification& notification);

    std::atomic<KelvoConnectionState> vpnStatus_;
    foundation::ObserverToken observer_;
};

class StatusMenuController final : public BaseViewController {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StatusMenuController)

public:
    explicit StatusMenuController(QObject* parent = nullptr);

    void toggleConnection() { model.toggle(); }

    StatusMenuModel model;

protected:
    void loadView() override;
};

// The menu-bar item: its icon follows the connection state, a left click opens
// a menu to connect or disconnect, open the app, or quit. Dropping the object
// removes the item.
class StatusMenu final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StatusMenu)

public:
    StatusMenu(AppPreferences appPreferences, std::shared_ptr<Kelvo> kelvo, QObject* parent = nullptr);
    ~StatusMenu() override;

    // A left click on the item.
    void statusMenuClicked();
    void showMenu();
    void toggle();
    void showApp();
    void quitApp();
    void connectRecommended();
    void updateIcon(const Kelvo::ConnectionInfo& info);

    appkit::StatusItem* statusItem() const { return statusItem_; }
    // The image name the item shows.
    QString iconName() const { return iconName_; }
    QMenu* openMenu() const { return menu_; }
    // The popover's content; nothing shows the popover.
    StatusMenuController* menuPopover() const { return menuPopover_.get(); }

    std::shared_ptr<Kelvo> kelvo;
    AppPreferences appPreferences;

private:
    QAction* makeToggleItem(QMenu& menu);
    QAction* makeOpenItem(QMenu& menu);
    QAction* makeQuitItem(QMenu& menu);
    void menuDidClose();
    void setIcon(const QString& name);

    QPointer<appkit::StatusItem> statusItem_;
    QPointer<QMenu> menu_;
    QString iconName_;
    ConnectButtonModel connectModel_;
    std::unique_ptr<StatusMenuController> menuPopover_;
    foundation::ObserverToken stateObserver_;
};

}  // namespace korvex
