/*
 * Builds the card for the newest entry of the recent list and connects to it when its button is
 * pressed. readRecent copies the first stored recent into recent_, and the name, the flag and the
 * click handler work from that copy. It runs each time the view is about to appear and again on
 * "PreferencesRefreshed". A click passes the account check first and then goes through the model,
 * which is built at its first use.
 */
#include "panels/DashboardRecentController.h"

#include "kit/BottomAnimationSegue.h"
#include "appkit/Image.h"
#include "appkit/Strings.h"
#include "foundation/PreservedPreferences.h"
#include "shell/BaseViewController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace korvex {

DashboardRecentController::DashboardRecentController(QObject* parent)
    : appkit::ViewController(parent) {}

DashboardRecentController::~DashboardRecentController() = default;

DashboardRecentModel& DashboardRecentController::model() {
    if (!model_) model_.emplace(DashboardRecentModel::makeDefault());
    return *model_;
}

// The image lookup uses lower case, so a code of "US" gives "us"; with no recent location the
// result is an empty string.
QString DashboardRecentController::flagName() const {
    return recent_ ? QString::fromStdString(recent_->code).toLower() : QString();
}

void DashboardRecentController::loadView() {
    auto* view = new QWidget;
    // The style sheet below selects the card by this object name, so the two have to change
    // together.
    view->setObjectName("dashboardRecentCard");
    // As wide as the bottom area allows, up to the card width of the design.
    view->setFixedHeight(BottomAnimationSegue::cardHeight);
    view->setMaximumWidth(BottomAnimationSegue::cardMaximumWidth);
    view->setStyleSheet(
        "#dashboardRecentCard { background: #2d3160; border-radius: 10px; } QLabel { color: white; "
        "}");
    auto* row = new QHBoxLayout(view);
    flag_ = new QLabel(view);
    flag_->setObjectName("countryImgView");
    flag_->setFixedSize(36, 36);
    // Stretches a flag of whatever size to the fixed 36 by 36 square.
    flag_->setScaledContents(true);
    name_ = new QLabel(view);
    name_->setObjectName("recentName");
    name_->setTextFormat(Qt::PlainText);  // location names come from the SDK
    name_->setStyleSheet("font-size: 15px; font-weight: 600;");
    name_->setWordWrap(true);
    row->addWidget(flag_);
    row->addWidget(name_, 1);
    connect_ = new QPushButton(appkit::Strings::localized("dashboard.card.connect"), view);
    connect_->setObjectName("recentButton");
    QObject::connect(connect_, &QPushButton::clicked, this, [this] { recentClicked(); });
    row->addWidget(connect_);
    setView(view);
}

void DashboardRecentController::viewDidLoad() {
    token_ = foundation::NotificationCenter::defaultCenter().addObserver(
        "PreferencesRefreshed", [this](const foundation::Notification&) { readRecent(); });
}

// recent_ has to be read before the flag is set, because flagName derives from it. An empty name
// clears the pixmap, so no flag from an earlier location stays behind.
void DashboardRecentController::viewWillAppear() {
    readRecent();
    if (flag_)
        flag_->setPixmap(flagName().isEmpty() ? QPixmap() : appkit::Image::named(flagName()));
}

// An empty list leaves recent_ null and the name blank. The label is tested because it does not
// exist until loadView has run.
void DashboardRecentController::readRecent() {
    const auto recents = PreservedPreferences::makeStandard().recents();
    recent_ = recents.empty() ? nullptr : recents.front();
    if (name_) name_->setText(recent_ ? QString::fromStdString(recent_->name) : QString());
}

void DashboardRecentController::recentClicked() {
    if (!BaseViewController::accountAllowsConnect()) return;
    if (recent_) model().connect(recent_);
}

}  // namespace korvex
