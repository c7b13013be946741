/*
 * Builds the card with the cancel button and carries out the cancel in two steps. A click asks the
 * engine whether the kill switch is active, and the answer reaches finishCancel, which either
 * hands over to a confirmation alert or stops the VPN attempt directly.
 */
#include "panels/DashboardCancelController.h"

#include "kit/BottomAnimationSegue.h"
#include "appkit/Strings.h"
#include "foundation/EventTracker.h"
#include "kelvosdk/KelvoManager.h"
#include "kit/Alert.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace korvex {

DashboardCancelController::DashboardCancelController(QObject* parent)
    : appkit::ViewController(parent) {}

DashboardCancelController::~DashboardCancelController() = default;

// Fetched on first use, so creating the card does not touch the engine.
const std::shared_ptr<Kelvo>& DashboardCancelController::kelvo() {
    if (!kelvo_) kelvo_ = Kelvo::makeDefault();
    return kelvo_;
}

void DashboardCancelController::loadView() {
    auto* view = new QWidget;
    view->setObjectName("dashboardCancelCard");
    // As wide as the bottom area allows, up to the card width of the design.
    view->setFixedHeight(BottomAnimationSegue::cardHeight);
    view->setMaximumWidth(BottomAnimationSegue::cardMaximumWidth);
    auto* column = new QVBoxLayout(view);
    cancel_ = new QPushButton(appkit::Strings::localized("dashboard.cancel.connection"), view);
    cancel_->setObjectName("cancelConnectionButton");
    QObject::connect(cancel_, &QPushButton::clicked, this, [this] { cancelConnectionClicked(); });
    column->addWidget(cancel_);
    setView(view);
}

void DashboardCancelController::cancelConnectionClicked() {
    // Blocks a second click, and with it a second query, while the first is pending.
    if (cancel_) cancel_->setEnabled(false);
    std::weak_ptr<bool> alive = alive_;
    kelvo()->isKillSwitchActive([this, alive](bool active) {
        // The card may be gone before the answer arrives, so the guard is tested before this is
        // used.
        if (!alive.expired()) finishCancel(active);
    });
}

void DashboardCancelController::finishCancel(bool killSwitchActive) {
    // Enabled again on both paths, so the user can retry after declining the alert.
    if (cancel_) cancel_->setEnabled(true);
    if (killSwitchActive) {
        Alert().confirmCancelConnection(EventTracker::makeDefault(), Kelvo::makeDefault());
        return;
    }
    kelvo()->kelvoManager->cancelVPN();
}

}  // namespace korvex
