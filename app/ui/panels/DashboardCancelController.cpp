#include "panels/DashboardCancelController.h"

#include "appkit/Strings.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace korvex {

DashboardCancelController::DashboardCancelController(QObject* parent) : appkit::ViewController(parent) {}

DashboardCancelController::~DashboardCancelController() = default;

void DashboardCancelController::loadView() {
    auto* view = new QWidget;
    view->setObjectName("dashboardCancelCard");
    view->setFixedSize(360, 90);
    auto* column = new QVBoxLayout(view);
    cancel_ = new QPushButton(appkit::Strings::localized("dashboard.cancel.connection"), view);
    cancel_->setObjectName("cancelConnectionButton");
    column->addWidget(cancel_);
    setView(view);
}

}  // namespace korvex
