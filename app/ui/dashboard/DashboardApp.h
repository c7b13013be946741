#pragma once

#include <QObject>
#include <QPointer>

#include "dashboard/StatusMenu.h"
#include "foundation/NotificationCenter.h"

namespace korvex {


// The dashboard's part of the running app: its page in the page container, the
// logout its sheets offer, and the menu-bar item, which exists while an account
// is signed in.
class DashboardApp final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DashboardApp)

public:
    // Once, from the program's composition root, after the SDK is set up and before
    // the main window is built. The object lives as long as the application object.
    static DashboardApp* install();

    explicit DashboardApp(QObject* parent = nullptr);
    ~DashboardApp() override;

    StatusMenu* statusMenu() const { return statusMenu_; }
    void loginChanged(bool loggedIn);

private:
    QPointer<StatusMenu> statusMenu_;
    foundation::ObserverToken loginObserver_;
};

}  // namespace korvex
