/*
 * Shows the recommended location on a card and connects to it on a click. The name comes from the
 * stored preferences through readRecommended, which runs when the card appears, when the
 * preferences are refreshed, and again just before connecting. The model is used for the engine
 * and for the connection itself.
 */
#include "panels/DashboardFirstController.h"

#include "kit/BottomAnimationSegue.h"
#include "appkit/Strings.h"
#include "foundation/AppPreferences.h"
#include "kit/Appearance.h"
#include "shell/BaseViewController.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvex {

DashboardFirstController::DashboardFirstController(QObject* parent)
    : appkit::ViewController(parent) {}

DashboardFirstController::~DashboardFirstController() = default;

// Built on the first call and then kept, so later calls share one model.
DashboardRecentModel& DashboardFirstController::model() {
    if (!model_) model_.emplace(DashboardRecentModel::makeDefault());
    return *model_;
}

bool DashboardFirstController::isDarkAppearance() { return Appearance::isDark(); }

void DashboardFirstController::loadView() {
    auto* view = new QWidget;
    view->setObjectName("dashboardFirstCard");
    // As wide as the bottom area allows, up to the card width of the design.
    view->setFixedHeight(BottomAnimationSegue::cardHeight);
    view->setMaximumWidth(BottomAnimationSegue::cardMaximumWidth);
    view->setStyleSheet(
        "#dashboardFirstCard { background: #2d3160; border-radius: 10px; } QLabel { color: white; "
        "}");
    auto* row = new QHBoxLayout(view);
    auto* column = new QVBoxLayout;
    auto* caption = new QLabel(appkit::Strings::localized("dashboard.recommended"), view);
    caption->setStyleSheet("color: #9aa3c7; font-size: 11px;");
    name_ = new QLabel(view);
    name_->setObjectName("lblName");
    name_->setTextFormat(Qt::PlainText);  // location names come from the SDK
    name_->setStyleSheet("font-size: 15px; font-weight: 600;");
    name_->setWordWrap(true);
    column->addWidget(caption);
    column->addWidget(name_);
    connect_ = new QPushButton(appkit::Strings::localized("dashboard.card.connect"), view);
    connect_->setObjectName("recommendedButton");
    QObject::connect(connect_, &QPushButton::clicked, this, [this] { recommendedClicked(); });
    row->addLayout(column, 1);
    row->addWidget(connect_);
    setView(view);
}

void DashboardFirstController::viewDidLoad() {
    // Keeping the token keeps the observer registered, so the card follows a new recommendation
    // while it is open.
    token_ = foundation::NotificationCenter::defaultCenter().addObserver(
        "PreferencesRefreshed", [this](const foundation::Notification&) { readRecommended(); });
}

void DashboardFirstController::viewWillAppear() {
    // Requests a fresh recommendation, while the next line shows the stored one; a later
    // PreferencesRefreshed notification reads the store again.
    model().kelvo()->refreshRecommendedLocation();
    readRecommended();
}

// Reads from a newly made store and updates the member and the label together. Without a
// recommendation the label is emptied.
void DashboardFirstController::readRecommended() {
    recommended_ = AppPreferences::makeStandard().recommendedServer();
    if (name_)
        name_->setText(recommended_ ? QString::fromStdString(recommended_->name) : QString());
}

void DashboardFirstController::recommendedClicked() {
    // The account check comes first, so a refused click changes nothing on the card.
    if (!BaseViewController::accountAllowsConnect()) return;
    // Read again so that the click connects to the currently stored server and the label names
    // that same one. If none is stored, the click does nothing more.
    readRecommended();
    if (recommended_) model().connect(recommended_);
}

}  // namespace korvex
