#pragma once

#include "appkit/ViewController.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Server.h"

class QLabel;

namespace korvex {

// The card that offers the most recent location while nothing is connected.
class DashboardRecentController final : public appkit::ViewController {
    Q_OBJECT
public:
    static constexpr const char* identifier = "DashboardRecentController";

    explicit DashboardRecentController(QObject* parent = nullptr);
    ~DashboardRecentController() override;

    const ServerPointer& recent() const { return recent_; }
    // The flag image name: the recent location's code in lower case.
    QString flagName() const;

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;

private:
    void readRecent();

    ServerPointer recent_;
    QLabel* flag_ = nullptr;
    QLabel* name_ = nullptr;
    foundation::ObserverToken token_;
};

}  // namespace korvex
