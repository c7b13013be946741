/*
 * Registers the dashboard page and the logout action, then ties the menu-bar item to the login
 * state. The login observer and the constructor both go through loginChanged, which creates or
 * deletes the item.
 */
#include "dashboard/DashboardApp.h"

#include <QCoreApplication>

#include "dashboard/ConnectionStateViewController.h"
#include "dashboard/DashboardHomeController.h"
#include "dashboard/DashboardSupport.h"
#include "dashboard/StatusMenu.h"
#include "foundation/EventTracker.h"
#include "foundation/User.h"
#include "kelvosdk/KelvoManager.h"
#include "shell/PageRegistry.h"
#include "shell/SessionLogout.h"

namespace korvex {

DashboardApp* DashboardApp::install() {
    PageRegistry::registerPage(AppMainViewController::Tab::Dashboard,
                               [] { return DashboardHomeController::makePage(); });
    dashboard::installLogout([] {
        SessionLogout::logout(kelvosdk::KelvoManager::sharedInstance(), User::makeStandard(),
                              EventTracker::makeDefault());
    });
    return new DashboardApp(QCoreApplication::instance());
}

DashboardApp::DashboardApp(QObject* parent) : QObject(parent) {
    loginObserver_ = foundation::NotificationCenter::defaultCenter().addObserver(
        std::string(User::LoggedInChanged), [this](const foundation::Notification& n) {
            const auto* loggedIn = std::any_cast<bool>(&n.object);
            if (!loggedIn) return;
            const bool value = *loggedIn;
            dashboard::onMain<DashboardApp>(this, [value](auto& self) { self.loginChanged(value); });
        });
    // The observer reports changes only, so the present state is applied once by hand; otherwise
    // an already signed-in account would have no menu item.
    loginChanged(User::makeStandard().loggedIn());
}

DashboardApp::~DashboardApp() {
    // The observer goes first, so no new login change is taken up while the menu is being deleted.
    loginObserver_.reset();
    delete statusMenu_;
}

void DashboardApp::loginChanged(bool loggedIn) {
    if (!loggedIn) {
        // Deleting the menu also clears the QPointer, so a repeated sign-out does nothing and the
        // next sign-in builds a new menu.
        delete statusMenu_;
        return;
    }
    if (!statusMenu_) statusMenu_ = new StatusMenu(AppPreferences::makeStandard(), Kelvo::makeDefault(), this);
}

}  // namespace korvex
