/*
 * Fills the page container at load and switches pages when a notification names one. The pages are
 * added in raw Tab order, so a Tab value serves directly as the page index.
 */
#include "shell/DashboardViewController.h"

#include "shell/AppMainViewController.h"
#include "shell/MainWindowController.h"
#include "shell/OnMainQueue.h"
#include "shell/PageRegistry.h"

#include <any>

namespace korvex {

DashboardViewController::DashboardViewController(QObject* parent) : appkit::TabViewController(parent) {
    setTransition(Transition::crossfade);
}

DashboardViewController::~DashboardViewController() = default;

void DashboardViewController::viewDidLoad() {
    // Adding pages in any other order would make notifications open the wrong page. tabFromRaw has
    // a value for each number below tabCount, so the dereference holds.
    for (int raw = 0; raw < AppMainViewController::tabCount; ++raw) {
        addTabViewItem(PageRegistry::makePage(*AppMainViewController::tabFromRaw(raw)));
    }
    openObserver_ = foundation::NotificationCenter::defaultCenter().addObserver(
        std::string(AppMainViewController::OpenViewController), [this](const foundation::Notification& n) {
            onMainQueue(this, [n](DashboardViewController& pages) { pages.openViewController(n); });
        });
}

void DashboardViewController::viewWillAppear() {
    MainWindowController::sizeFirstWindow();
}

void DashboardViewController::openViewController(const foundation::Notification& notification) {
    // The object must be a Tab itself; a plain int does not match and is ignored.
    const auto* tab = std::any_cast<AppMainViewController::Tab>(&notification.object);
    if (!tab) {
        return;
    }
    setSelectedTabViewItemIndex(static_cast<int>(*tab));
}

}  // namespace korvex
