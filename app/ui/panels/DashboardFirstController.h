#pragma once

#include "appkit/ViewController.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Server.h"
#include "panels/DashboardRecentModel.h"

#include <optional>

class QLabel;
class QPushButton;

namespace korvex {

// The card that offers the recommended location while nothing is connected.
class DashboardFirstController final : public appkit::ViewController {
    Q_OBJECT
public:
    static constexpr const char* identifier = "DashboardFirstController";

    explicit DashboardFirstController(QObject* parent = nullptr);
    ~DashboardFirstController() override;

    const ServerPointer& recommended() const { return recommended_; }
    // Built on first use: the engine's facade needs the SDK, which a card may outlive.
    DashboardRecentModel& model();

    // Connects to the recommendation stored now, after the account check.
    void recommendedClicked();
    // Whether the application's palette is the dark one.
    static bool isDarkAppearance();

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;

private:
    void readRecommended();

    std::optional<DashboardRecentModel> model_;
    ServerPointer recommended_;
    QLabel* name_ = nullptr;
    QPushButton* connect_ = nullptr;
    foundation::ObserverToken token_;
};

}  // namespace korvex
