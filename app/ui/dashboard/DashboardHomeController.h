#pragma once

#include <QPointer>

#include <memory>

#include "appkit/ViewController.h"
#include "dashboard/FavoritesDrawer.h"
#include "engine/Kelvo.h"
#include "foundation/NotificationCenter.h"

namespace appkit {
class Storyboard;
}

namespace korvex {

class ConnectButtonController;
class ConnectionBottomController;
class ConnectionComponentsController;
class ConnectionLocationController;
class ConnectionStateViewController;
class DashboardTopBar;
class NotificationBarController;
class ReferAFriendMessageController;

// The dashboard's normal content: the top bar, the connection section over the map
// with the location panel under it, the connect button, the bottom area's cards and
// the refer-a-friend banner.
// It answers for the section what the top bar needs: expiry, lost and returning
// network, failed attempts and the kill-switch sheet.
class DashboardHomeController final : public appkit::ViewController {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DashboardHomeController)

public:
    static constexpr const char* identifier = "DashboardHomeController";
    static constexpr const char* connectionDetailIdentifier = "ConnectionDetailController";
    static constexpr const char* feedbackIdentifier = "FeedbackContainerController";

    explicit DashboardHomeController(QObject* parent = nullptr);
    ~DashboardHomeController() override;

    // The page's scenes and segues: this content, the detail panel and the bottom area.
    static void registerIn(appkit::Storyboard& storyboard);
    // The whole dashboard page: this content and the troubleshooting page in the state container.
    static ConnectionStateViewController* makePage();

    ConnectionComponentsController* connectionComponents() const { return components_; }
    ConnectButtonController* connectButton() const { return connectButton_; }
    NotificationBarController* notificationBar() const { return notificationBar_; }
    ConnectionLocationController* locationPanel() const { return locationPanel_; }
    ConnectionBottomController* bottom() const { return bottom_; }
    ReferAFriendMessageController* referAFriend() const { return referAFriend_; }
    // The left panel's drawer; null when no panel scene is registered.
    FavoritesDrawer* favorites() const { return favorites_; }
    const std::shared_ptr<DashboardTopBar>& topBar() const { return topBar_; }

    void unableToConnect(const Kelvo::ConnectionInfo& info);
    void showKillSwitchSheet();

protected:
    void loadView() override;
    void prepareForSegue(appkit::StoryboardSegue& segue, QObject* sender) override;

private:
    ConnectionComponentsController* components_;
    ConnectButtonController* connectButton_;
    NotificationBarController* notificationBar_;
    ConnectionLocationController* locationPanel_;
    ReferAFriendMessageController* referAFriend_;
    ConnectionBottomController* bottom_ = nullptr;
    QPointer<FavoritesDrawer> favorites_;
    std::shared_ptr<DashboardTopBar> topBar_;
    foundation::ObserverToken killSwitchObserver_;  // last: gone before the rest
};

}  // namespace korvex
