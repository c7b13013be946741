#include "panels/DashboardFirstController.h"

#include "appkit/Strings.h"
#include "foundation/AppPreferences.h"

#include <QLabel>
#include <QVBoxLayout>

namespace korvex {

DashboardFirstController::DashboardFirstController(QObject* parent) : appkit::ViewController(parent) {}

DashboardFirstController::~DashboardFirstController() = default;

void DashboardFirstController::loadView() {
    auto* view = new QWidget;
    view->setObjectName("dashboardFirstCard");
    view->setFixedSize(360, 90);
    view->setStyleSheet("#dashboardFirstCard { background: #2d3160; border-radius: 10px; } QLabel { color: white; }");
    auto* column = new QVBoxLayout(view);
    auto* caption = new QLabel(appkit::Strings::localized("dashboard.recommended"), view);
    caption->setStyleSheet("color: #9aa3c7; font-size: 11px;");
    name_ = new QLabel(view);
    name_->setObjectName("lblName");
    name_->setStyleSheet("font-size: 15px; font-weight: 600;");
    column->addWidget(caption);
    column->addWidget(name_);
    setView(view);
}

void DashboardFirstController::viewDidLoad() {
    token_ = foundation::NotificationCenter::defaultCenter().addObserver(
        "PreferencesRefreshed", [this](const foundation::Notification&) { readRecommended(); });
}

void DashboardFirstController::viewWillAppear() { readRecommended(); }

void DashboardFirstController::readRecommended() {
    recommended_ = AppPreferences::makeStandard().recommendedServer();
    if (name_) name_->setText(recommended_ ? QString::fromStdString(recommended_->name) : QString());
}

}  // namespace korvex
