#pragma once

#include "appkit/TabViewController.h"
#include "foundation/NotificationCenter.h"

namespace korvex {

// The page container: one child per page in page order, switched with a cross-fade when
// "OpenViewController" names a page.
class DashboardViewController final : public appkit::TabViewController {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DashboardViewController)
public:
    explicit DashboardViewController(QObject* parent = nullptr);
    ~DashboardViewController() override;

protected:
    void viewDidLoad() override;
    void viewWillAppear() override;

private:
    void openViewController(const foundation::Notification& notification);

    // Registered once, at load: appearing again must not run each transition twice.
    foundation::ObserverToken openObserver_;
};

}  // namespace korvex
