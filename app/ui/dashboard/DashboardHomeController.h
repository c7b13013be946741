#pragma once

#include <QPointer>

#include "appkit/ViewController.h"

namespace korvex {

class ConnectButtonController;
class ConnectionComponentsController;
class ConnectionStateViewController;

// The dashboard's normal content: the connection section over the map, the
// connect button under it, and the bottom area where the dashboard's cards go.
class DashboardHomeController final : public appkit::ViewController {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DashboardHomeController)

public:
    explicit DashboardHomeController(QObject* parent = nullptr);
    ~DashboardHomeController() override;

    // The whole dashboard page: this content and the troubleshooting page in the state container.
    static ConnectionStateViewController* makePage();

    ConnectionComponentsController* connectionComponents() const { return components_; }
    ConnectButtonController* connectButton() const { return connectButton_; }
    QWidget* bottomSlot() const { return bottomSlot_; }

protected:
    void loadView() override;

private:
    ConnectionComponentsController* components_;
    ConnectButtonController* connectButton_;
    QPointer<QWidget> bottomSlot_;
};

}  // namespace korvex
