/*
 * Switches the dashboard between its content and the troubleshooting page, driven by notifications
 * rather than by direct calls. Observers registered once the view has loaded unpack each
 * notification, then pass the values through onMain to a handler that changes the tab, posts a
 * local notification or shows an alert. The observers hold a plain this, so their tokens must not
 * outlive the controller.
 */
#include "dashboard/ConnectionStateViewController.h"

#include "appkit/Strings.h"
#include "dashboard/DashboardSupport.h"
#include "dashboard/LocalNotification.h"
#include "engine/KelvoNotificationName.h"
#include "engine/KorvexVPNService.h"
#include "kit/Alert.h"
#include "panels/DashboardTopBar.h"
#include "shell/TroubleshootPage.h"

namespace korvex {

ConnectionStateViewController::ConnectionStateViewController(appkit::ViewController* content,
                                                             appkit::ViewController* troubleshoot, QObject* parent)
    : appkit::TabViewController(parent),
      model{PreservedPreferences::makeStandard(), AppPreferences::makeStandard(), Kelvo::makeDefault(),
            User::makeStandard(), 20} {
    setIdentifier("ConnectionStateViewController");
    // The order fixes the tab numbers used below: the content becomes 0 and the troubleshooting
    // page 1.
    addTabViewItem(content);
    addTabViewItem(troubleshoot);
}

// Drops the observers before the members and the base class go, since their callbacks capture
// this.
ConnectionStateViewController::~ConnectionStateViewController() { observers_.clear(); }

void ConnectionStateViewController::viewDidLoad() {
    appkit::TabViewController::viewDidLoad();
    addObservers();
}

void ConnectionStateViewController::addObservers() {
    auto& center = foundation::NotificationCenter::defaultCenter();
    observers_.push_back(center.addObserver(std::string(KelvoNotificationName::KelvoVPNStateNotification),
                                            [this](const foundation::Notification& n) {
                                                // A notification that carries no connection info is
                                                // ignored. The info is copied because the pointer
                                                // refers into the notification, which the lambda
                                                // passed to onMain must not depend on.
                                                const auto* info = dashboard::connectionInfo(n);
                                                if (!info) return;
                                                auto copy = *info;
                                                dashboard::onMain<ConnectionStateViewController>(
                                                    this, [copy](auto& self) { self.handleVPNState(copy); });
                                            }));
    observers_.push_back(center.addObserver("RequestTroubleshootForUTC", [this](const foundation::Notification& n) {
        auto object = n.object;
        dashboard::onMain<ConnectionStateViewController>(this,
                                                         [object](auto& self) { self.showTroubleshoot(object); });
    }));
    // Only the tab changes here; the last request's properties and error stay readable until the
    // next request replaces them.
    observers_.push_back(center.addObserver("DismissTroubleshootForUTC", [this](const foundation::Notification&) {
        dashboard::onMain<ConnectionStateViewController>(this,
                                                         [](auto& self) { self.setSelectedTabViewItemIndex(0); });
    }));
    observers_.push_back(center.addObserver(std::string(PreservedPreferences::PasswordChanged),
                                            [this](const foundation::Notification& n) {
                                                auto object = n.object;
                                                dashboard::onMain<ConnectionStateViewController>(
                                                    this, [object](auto& self) { self.handlePasswordChanged(object); });
                                            }));
}

void ConnectionStateViewController::handleVPNState(const Kelvo::ConnectionInfo& info) {
    switch (info.state) {
        case KelvoConnectionState::Connected: notifyConnected(); return;
        case KelvoConnectionState::Disconnected: notifyDisconnected(info); return;
        // A new attempt brings the user back from the troubleshooting page to the content.
        // Connected and Disconnected leave the selected tab alone.
        case KelvoConnectionState::Connecting: setSelectedTabViewItemIndex(0); return;
        default: return;
    }
}

void ConnectionStateViewController::notifyConnected() {
    if (model.preservedPreference.allowVPNNotifications()) {
        showLocalNotification(appkit::Strings::localized("kelvo.connected-notification.message"));
    }
}

void ConnectionStateViewController::notifyDisconnected(const Kelvo::ConnectionInfo& info) {
    // A cancelled connection ends without a notification, whatever the preference says.
    if (info.cancelled) return;
    if (model.preservedPreference.allowVPNNotifications()) {
        showLocalNotification(appkit::Strings::localized("kelvo.disconnected-notification.message"));
    }
}

void ConnectionStateViewController::showTroubleshoot(const std::any& object) {
    // Cleared first, so a request whose object is not a TroubleshootRequest opens the page with
    // nothing rather than with the previous request's data.
    utcProperties_.reset();
    error_.reset();
    if (const auto* request = std::any_cast<TroubleshootRequest>(&object)) {
        utcProperties_ = request->utcProperties;
        error_ = request->error;
    }
    const auto& pages = childViewControllers();
    // The page gets its request before the tab is selected, so it has the data by the time it
    // shows. If the second child is missing or of another type, the handover is skipped.
    if (auto* page = pages.size() > 1 ? dynamic_cast<TroubleshootPage*>(pages[1]) : nullptr)
        page->setTroubleshootRequest(utcProperties_, error_);
    setSelectedTabViewItemIndex(1);
}

void ConnectionStateViewController::handlePasswordChanged(const std::any& object) {
    const auto* changed = std::any_cast<bool>(&object);
    // Goes on only for an object that holds exactly a bool with the value true; an empty object,
    // another type or false shows no alert.
    if (!changed || !*changed) return;
    Alert().showPasswordChanged(AppScreen::Dashboard, EventTracker::makeDefault(), dashboard::logout);
}

}  // namespace korvex
