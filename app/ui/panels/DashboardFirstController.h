#pragma once

#include "appkit/ViewController.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Server.h"

class QLabel;

namespace korvex {

// The card that offers the recommended location while nothing is connected.
class DashboardFirstController final : public appkit::ViewController {
    Q_OBJECT
public:
    static constexpr const char* identifier = "DashboardFirstController";

    explicit DashboardFirstController(QObject* parent = nullptr);
    ~DashboardFirstController() override;

    const ServerPointer& recommended() const { return recommended_; }

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;

private:
    void readRecommended();

    ServerPointer recommended_;
    QLabel* name_ = nullptr;
    foundation::ObserverToken token_;
};

}  // namespace korvex
