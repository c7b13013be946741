#pragma once

#include "appkit/ViewController.h"

class QPushButton;

namespace korvex {

// The card that cancels a connection attempt while it is being set up.
class DashboardCancelController final : public appkit::ViewController {
    Q_OBJECT
public:
    static constexpr const char* identifier = "DashboardCancelController";

    explicit DashboardCancelController(QObject* parent = nullptr);
    ~DashboardCancelController() override;

protected:
    void loadView() override;

private:
    QPushButton* cancel_ = nullptr;
};

}  // namespace korvex
