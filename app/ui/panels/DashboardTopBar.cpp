/*
 * Builds the dashboard's red bars, posts them for display and carries out what their buttons ask
 * for. Each builder returns a record whose id tells the click handler later which bar was pressed,
 * with this object as its delegate. The failed attempt is not stored here: currentRecord asks its
 * source again at each use, both when the bar is shown and when a button is pressed. Actions that
 * lead outside go through the Routes callbacks, which may be empty and are tested before each
 * call.
 */
#include "panels/DashboardTopBar.h"

#include "api/AppManager.h"
#include "appkit/Strings.h"
#include "appkit/Workspace.h"
#include "engine/Kelvo.h"
#include "foundation/AnalyticsEvent.h"
#include "foundation/PreservedPreferences.h"
#include "foundation/User.h"
#include "kelvosdk/KelvoManager.h"
#include "kit/Alert.h"
#include "kit/SupportLinks.h"
#include "panels/PanelLinks.h"
#include "shell/AppMainViewController.h"
#include "shell/SessionLogout.h"

#include <QUrlQuery>

namespace korvex {

namespace {

void addAppParameters(QUrl& url) { url = PanelLinks::withAppParameters(url); }

}  // namespace

DashboardTopBar::DashboardTopBar(EventTracker eventTracker, std::string memberAreaSite, Routes routes,
                                 RecordSource currentRecord)
    : eventTracker_(std::move(eventTracker)),
      memberAreaSite_(std::move(memberAreaSite)),
      routes_(std::move(routes)),
      currentRecord_(std::move(currentRecord)) {}

// Without a source this gives an empty record. Its missing error makes unableToConnect and
// handleUtcAction stop early, so a bar built without a source needs no special handling.
DashboardTopBar::Record DashboardTopBar::currentRecord() const {
    return currentRecord_ ? currentRecord_() : Record{};
}

// These callbacks capture nothing and fetch their stores when called, so they can outlive the bar
// that holds them. openPreferences and showKillSwitchSheet are left empty for the caller to fill;
// until then the buttons leading there open nothing.
DashboardTopBar::Routes DashboardTopBar::standardRoutes() {
    Routes routes;
    routes.showUserExpired = [] {
        Alert().showUserExpired(User::makeStandard(), PreservedPreferences::makeStandard(), ExpiryPopupSource::Connect,
                                EventTracker::makeDefault(), &SupportLinks::liveChat);
    };
    routes.showLocations = [] {
        foundation::NotificationCenter::defaultCenter().post(std::string(AppMainViewController::AppShowController),
                                                             AppMainViewController::Tab::Locations);
    };
    routes.logout = [] {
        SessionLogout::logout(kelvosdk::KelvoManager::sharedInstance(), User::makeStandard(),
                              EventTracker::makeDefault());
    };
    return routes;
}

// Calls shared_from_this, as the other record builders do, so the object must already be owned by
// a shared_ptr. On the stack or inside its own constructor the call would throw std::bad_weak_ptr.
DashboardTopBar::Notification DashboardTopBar::expiredRecord() {
    Notification record;
    record.id = expiredId;
    record.message = "Your subscription has expired. Renew now to enjoy safe and secure connection.";
    record.primaryButtonTitle = "Renew";
    record.color = NotificationBarController::Color::Red;
    record.delegate = shared_from_this();
    record.isFromExpire = true;
    return record;
}

DashboardTopBar::Notification DashboardTopBar::noInternetRecord() {
    Notification record;
    record.id = noInternetId;
    record.message = appkit::Strings::localized("no.internet").toStdString();
    record.color = NotificationBarController::Color::Red;
    record.delegate = shared_from_this();
    return record;
}

// Missing title or message text becomes an empty string, while missing button titles stay unset.
// Code 5060 replaces the record's own message with the fixed text below but keeps its title and
// buttons; code 5060 with the message "Try again" therefore shows the inactive-account text.
DashboardTopBar::Notification DashboardTopBar::unableToConnectRecord(const AppError& error) {
    Notification record;
    record.id = unableToConnectId;
    record.title = error.title.value_or("");
    record.message = error.code == inactiveAccountCode
                         ? "Your account is currently inactive. Please check your subscription status and contact "
                           "support for further assistance."
                         : error.message.value_or("");
    record.primaryButtonTitle = error.primaryCta;
    record.secondaryButtonTitle = error.secondaryCta;
    record.color = NotificationBarController::Color::Red;
    record.delegate = shared_from_this();
    return record;
}

DashboardTopBar::Notification DashboardTopBar::killSwitchNotActiveRecord() {
    Notification record;
    record.id = killSwitchId;
    record.title = appkit::Strings::localized("killswitch.not.active.title").toStdString();
    record.message = appkit::Strings::localized("killswitch.not.active.message").toStdString();
    record.color = NotificationBarController::Color::Red;
    record.delegate = shared_from_this();
    return record;
}

// Posts directly instead of through show, so this bar sends no view event. Hiding names no
// particular bar, which is why the id of the one showing is compared first: with the no-internet
// bar up, a loaded kill switch leaves it alone.
void DashboardTopBar::killSwitchStateChanged(KillSwitchState state, const std::optional<Notification>& showing) {
    auto& center = foundation::NotificationCenter::defaultCenter();
    if (state == KillSwitchState::HelperNotRunning || state == KillSwitchState::NotLoaded)
        return center.post(NotificationBarController::showNotificationName, killSwitchNotActiveRecord());
    if (showing && showing->id == killSwitchId) center.post(NotificationBarController::hideNotificationName);
}

void DashboardTopBar::show(const Notification& record) {
    trackTopBarViewed(record);
    foundation::NotificationCenter::defaultCenter().post(NotificationBarController::showNotificationName, record);
}

void DashboardTopBar::checkExpiry(bool isExpired) {
    if (isExpired) show(expiredRecord());
}

void DashboardTopBar::networkLost() { show(noInternetRecord()); }

// The payload must be a Dictionary with a "reachable" entry that converts to a bool. Anything else
// is ignored, so a malformed notification is not taken for a lost network.
void DashboardTopBar::networkReachabilityChanged(const foundation::Notification& notification) {
    const auto* values = std::any_cast<foundation::Dictionary>(&notification.object);
    if (!values) return;
    const auto it = values->find("reachable");
    if (it == values->end()) return;
    const auto reachable = it->second.toBool();
    if (!reachable) return;
    auto manager = kelvosdk::KelvoManager::sharedInstance();
    // This test stands before the reachability is acted on, so in this state neither the
    // no-internet bar nor a new dial follows, whichever way the network changed.
    if (manager && manager->getCurrentVPNStatus() == 2) return;
    if (!*reachable) return networkLost();
    foundation::NotificationCenter::defaultCenter().post(NotificationBarController::hideNotificationName);
    // The bar is already hidden by now, even if no redial follows. Dialling again needs the SDK
    // manager and a last recorded state of connected.
    if (!manager || !AppManager::shared().lastVPNStateConnected.load()) return;
    auto kelvo = Kelvo::makeDefault();
    // The new connection id is stored before reconnectVPN starts, so the redial does not begin
    // under the id of the connection that dropped.
    kelvo->appPreference.setOnGoingConnectionId(Kelvo::newConnectionId());
    kelvo->kelvoManager->setDoCheckInternetConnectivity(false);
    kelvo->kelvoManager->reconnectVPN();
}

// Code 5028 gets neither a bar nor an event. For an error whose action is ShowAdvanceScreen the
// bar is shown but ViewTroubleshoot is left out, matching handleUtcAction, which sends no
// StartTroubleshoot for that action.
void DashboardTopBar::unableToConnect() {
    const auto current = currentRecord();
    if (!current.error || current.error->code == silentCode) return;
    const auto record = unableToConnectRecord(*current.error);
    if (current.error->action.value_or("") != AppError::rawValue(AppError::AppErrorAction::ShowAdvanceScreen)) {
        auto properties = withProperties(current.utcProperties);
        properties["vpn_state"] = std::string("disconnected");
        properties["is_timeout"] = false;
        eventTracker_.track(AnalyticsEvent::ViewTroubleshoot, properties);
    }
    show(record);
}

void DashboardTopBar::showKillSwitchSheet(bool active, const std::weak_ptr<DashboardTopBar>& owner,
                                          std::function<bool()> wireGuardSelected) {
    if (!active) return;
    // The sheet belongs to the dashboard that asked; once it is gone there is nothing to show it on.
    auto bar = owner.lock();
    if (!bar) return;
    // An empty callback counts as WireGuard not being selected, so the sheet is still offered.
    if (wireGuardSelected && wireGuardSelected()) return;
    if (bar->routes_.showKillSwitchSheet) bar->routes_.showKillSwitchSheet();
}

void DashboardTopBar::notificationBarButtonClicked(NotificationBarButton button, const Notification& notification) {
    const bool utc = notification.id == unableToConnectId;
    const bool expired = notification.id == expiredId;
    // Clicks on the no-internet and kill-switch bars end here, because those bars have no action
    // behind them.
    if (!utc && !expired) return;
    // Closing sends two events: the first describes the bar as it was shown, the second the
    // attempt that is current now. No route is followed.
    if (button == NotificationBarButton::Close) {
        eventTracker_.track(AnalyticsEvent::ClickCloseTopbar,
                            EventProperties{{"message", notification.title + " " + notification.message},
                                            {"primary_cta_title", notification.primaryButtonTitle.value_or("")},
                                            {"secondary_cta_title", notification.secondaryButtonTitle.value_or("")}});
        auto properties = withProperties(currentRecord().utcProperties);
        properties["source"] = std::string("topbar");
        eventTracker_.track(AnalyticsEvent::CancelTroubleshoot, properties);
        return;
    }
    if (utc) return handleUtcAction(button, notification);
    if (button == NotificationBarButton::Primary) {
        // Trailing slashes are removed so that the path joins with exactly one: a site stored with
        // "//" at its end loses both.
        auto site = memberAreaSite_;
        while (!site.empty() && site.back() == '/') site.pop_back();
        QUrl page(QString::fromStdString(site + "/secure/index.php"));
        QUrlQuery query;
        query.addQueryItem("rp", "/login");
        page.setQuery(query);
        // Comes after setQuery, which replaces the whole query and would drop parameters added
        // earlier.
        addAppParameters(page);
        appkit::Workspace::shared().openURL(page);
    }
}

// The pressed button selects the click event and the title that is reported. What happens next
// depends on the action of the current error, so both buttons lead to the same place.
void DashboardTopBar::handleUtcAction(NotificationBarButton button, const Notification& notification) {
    const auto current = currentRecord();
    if (!current.error) return;
    const auto& error = *current.error;
    const auto actionText = error.action.value_or("");
    const bool primary = button == NotificationBarButton::Primary;
    const auto title = primary ? notification.primaryButtonTitle : notification.secondaryButtonTitle;
    eventTracker_.track(primary ? AnalyticsEvent::ClickTopbarPrimaryCta : AnalyticsEvent::ClickTopbarSecondaryCta,
                        EventProperties{{"title", title.value_or("")}, {"action", actionText}});
    using Action = AppError::AppErrorAction;
    const auto action = AppError::actionFromRaw(actionText);
    // An action text that maps to no known action, including an empty one, asks for
    // troubleshooting instead. That request needs the attempt's properties; without them only the
    // click is recorded.
    if (!action) {
        if (current.utcProperties.empty()) return;
        foundation::NotificationCenter::defaultCenter().post("RequestTroubleshootForUTC",
                                                             TroubleshootRequest{current.utcProperties, error});
        trackTroubleshoot(AnalyticsEvent::StartTroubleshoot, current, actionText);
        return;
    }
    switch (*action) {
    case Action::Expired:
        if (routes_.showUserExpired) routes_.showUserExpired();
        break;
    // A missing or refused link returns before StartTroubleshoot is tracked, so the event is not
    // sent for a page that was not opened.
    case Action::Support: {
        QUrl link(QString::fromStdString(error.url.value_or("")), QUrl::StrictMode);
        // Error records come from downloaded data: only web pages are opened.
        if (!link.isValid() || !appkit::Workspace::isWebURL(link)) return;
        addAppParameters(link);
        appkit::Workspace::shared().openURL(link);
        break;
    }
    case Action::ShowProtocolScreen:
        if (routes_.openPreferences) routes_.openPreferences(1);
        break;
    case Action::ShowLocationScreen:
        if (routes_.showLocations) routes_.showLocations();
        break;
    case Action::Logout:
        if (routes_.logout) routes_.logout();
        break;
    case Action::ShowAdvanceScreen:
        if (routes_.openPreferences) routes_.openPreferences(2);
        // Returns rather than breaks, to skip the StartTroubleshoot event below.
        return;
    }
    trackTroubleshoot(AnalyticsEvent::StartTroubleshoot, current, actionText);
}

// The fixed entries are written after the copied ones, so a "vpn_state" already in the record is
// overwritten with "disconnected".
void DashboardTopBar::trackTroubleshoot(AnalyticsEvent event, const Record& record,
                                        std::optional<std::string> action) const {
    auto properties = withProperties(record.utcProperties);
    properties["vpn_state"] = std::string("disconnected");
    if (action) properties["action"] = *action;
    eventTracker_.track(event, properties);
}

void DashboardTopBar::trackTopBarViewed(const Notification& record) const {
    eventTracker_.track(AnalyticsEvent::ViewTopbar,
                        EventProperties{{"message", record.title + " " + record.message},
                                        {"primary_cta_title", record.primaryButtonTitle.value_or("")},
                                        {"secondary_cta_title", record.secondaryButtonTitle.value_or("")},
                                        {"persistent", record.closeable}});
}

// Returns a separate copy, so callers can add or replace entries without touching the record's own
// dictionary.
EventProperties DashboardTopBar::withProperties(const foundation::Dictionary& base) {
    EventProperties properties;
    for (const auto& [key, value] : base) properties[key] = value;
    return properties;
}

}  // namespace korvex
