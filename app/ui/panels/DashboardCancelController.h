#pragma once

#include "appkit/ViewController.h"
#include "engine/Kelvo.h"

#include <memory>

class QPushButton;

namespace korvex {

// The card that cancels a connection attempt while it is being set up.
class DashboardCancelController final : public appkit::ViewController {
    Q_OBJECT
public:
    static constexpr const char* identifier = "DashboardCancelController";

    explicit DashboardCancelController(QObject* parent = nullptr);
    ~DashboardCancelController() override;

    QPushButton* cancelButton() const { return cancel_; }

    // Cancels at once, or asks first while the kill switch's firewall is on; the button
    // stays disabled until the firewall has answered.
    void cancelConnectionClicked();
    void finishCancel(bool killSwitchActive);

protected:
    void loadView() override;

private:
    const std::shared_ptr<Kelvo>& kelvo();

    std::shared_ptr<Kelvo> kelvo_;
    QPushButton* cancel_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace korvex
