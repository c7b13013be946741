#include "dashboard/DashboardHomeController.h"

#include <QVBoxLayout>

#include "dashboard/ConnectButtonController.h"
#include "dashboard/ConnectionComponentsController.h"
#include "dashboard/ConnectionStateViewController.h"

namespace korvex {

DashboardHomeController::DashboardHomeController(QObject* parent)
    : appkit::ViewController(parent),
      components_(new ConnectionComponentsController),
      connectButton_(new ConnectButtonController) {
    setIdentifier("DashboardHomeController");
    addChildViewController(components_);
    addChildViewController(connectButton_);
}

DashboardHomeController::~DashboardHomeController() = default;

ConnectionStateViewController* DashboardHomeController::makePage() {
    auto* troubleshoot = new appkit::ViewController;
    troubleshoot->setIdentifier("TroubleshootViewController");
    return new ConnectionStateViewController(new DashboardHomeController, troubleshoot);
}

void DashboardHomeController::loadView() {
    auto* root = new QWidget;
    root->setObjectName("dashboardHome");
    root->setAutoFillBackground(true);
    root->setStyleSheet("#dashboardHome { background-color: #172139; }");
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 12);
    layout->setSpacing(12);
    layout->addWidget(components_->view());
    layout->addWidget(connectButton_->view(), 0, Qt::AlignHCenter);
    connectButton_->labelStatus()->setStyleSheet("color: white;");
    bottomSlot_ = new QWidget(root);
    bottomSlot_->setObjectName("bottomSlot");
    auto* bottom = new QVBoxLayout(bottomSlot_);
    bottom->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(bottomSlot_);
    layout->addStretch();
    setView(root);
}

}  // namespace korvex
