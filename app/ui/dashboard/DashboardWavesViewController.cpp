/*
 * Builds a page holding one margin-free animation view and subscribes to VPN state notifications
 * with a handler that does nothing.
 */
#include "dashboard/DashboardWavesViewController.h"

#include <QVBoxLayout>

#include "appkit/AnimationView.h"
#include "engine/KelvoNotificationName.h"

namespace korvex {

DashboardWavesViewController::DashboardWavesViewController(QObject* parent)
    : appkit::ViewController(parent), model{Kelvo::makeDefault()} {
    setIdentifier(identifier);
}

DashboardWavesViewController::~DashboardWavesViewController() { stateObserver_.reset(); }

void DashboardWavesViewController::loadView() {
    auto* root = new QWidget;
    root->setObjectName("dashboardWaves");
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    // Root owns the animation view through Qt's parent link, so the stored pointer is good only
    // while root lives.
    animationView_ = new appkit::AnimationView(root);
    layout->addWidget(animationView_);
    setView(root);
}

void DashboardWavesViewController::viewDidLoad() {
    stateObserver_ = foundation::NotificationCenter::defaultCenter().addObserver(
        std::string(KelvoNotificationName::KelvoVPNStateNotification), [](const foundation::Notification&) {});
}

}  // namespace korvex
