#pragma once

#include "appkit/ViewController.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Server.h"
#include "panels/DashboardRecentModel.h"

#include <optional>

class QLabel;
class QPushButton;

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
    // Built on first use: the engine's facade needs the SDK, which a card may outlive.
    DashboardRecentModel& model();

    // Connects to the location the card holds, after the account check.
    void recentClicked();

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;

private:
    void readRecent();

    std::optional<DashboardRecentModel> model_;
    ServerPointer recent_;
    QLabel* flag_ = nullptr;
    QLabel* name_ = nullptr;
    QPushButton* connect_ = nullptr;
    foundation::ObserverToken token_;
};

}  // namespace korvex
