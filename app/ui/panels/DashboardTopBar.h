#pragma once

#include "engine/KillSwitchState.h"
#include "foundation/AppError.h"
#include "foundation/EventTracker.h"
#include "foundation/NotificationCenter.h"
#include "kit/NotificationBarController.h"

#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace korvex {

// The dashboard's top bars (expired subscription, no internet, unable to connect) and
// the answers to their buttons. The error record and analytics properties of the failed
// attempt belong to the connection section; the bar reads them when it needs them, so an
// old bar's buttons act on the record that is current when they are pressed.
// The object of "RequestTroubleshootForUTC".
struct TroubleshootRequest {
    foundation::Dictionary utcProperties;
    AppError error;
};

class DashboardTopBar final : public NotificationBarDelegate, public std::enable_shared_from_this<DashboardTopBar> {
public:
    using Notification = NotificationBarController::Notification;

    // What the bar's buttons lead to beyond the bar itself; the connection section
    // fills these with its sheets, segues and the shell's routes.
    struct Routes {
        std::function<void()> showUserExpired;
        std::function<void(int preferencesTab)> openPreferences;  // 1 protocols, 2 advanced
        std::function<void()> showLocations;
        std::function<void()> logout;
        std::function<void()> showKillSwitchSheet;
    };
    // The routes the panels can follow themselves: the expired-account sheet, the
    // locations page and signing out. Preferences and the kill-switch sheet stay open.
    static Routes standardRoutes();

    // The last failed attempt, as the connection section holds it now.
    struct Record {
        std::optional<AppError> error;
        foundation::Dictionary utcProperties;
    };
    using RecordSource = std::function<Record()>;

    static constexpr const char* expiredId = "UserExpiredNotification";
    static constexpr const char* noInternetId = "NoInternetBar";
    static constexpr const char* unableToConnectId = "UtcNotification";
    static constexpr const char* killSwitchId = "KillSwitchNotActiveBar";
    static constexpr std::int64_t inactiveAccountCode = 5060;
    static constexpr std::int64_t silentCode = 5028;

    DashboardTopBar(EventTracker eventTracker, std::string memberAreaSite, Routes routes, RecordSource currentRecord);

    Notification expiredRecord();
    Notification noInternetRecord();
    Notification unableToConnectRecord(const AppError& error);
    Notification killSwitchNotActiveRecord();

    // A kill switch that did not load shows its red bar; once it loads, or the connection
    // ended, its own bar goes (showing: the bar's record now, another bar stays).
    void killSwitchStateChanged(KillSwitchState state, const std::optional<Notification>& showing);

    void checkExpiry(bool isExpired);
    void networkLost();
    // The observer of "NetworkReachabilityChangedNotification". Back online, a
    // connection that ended without the user asking is dialled again.
    void networkReachabilityChanged(const foundation::Notification& notification);
    // The tail of an UnableToConnect state, once the section holds its record.
    void unableToConnect();
    // The kill-switch query's answer; owner is the connection section, whose selected
    // protocol decides. With the owner gone nothing is shown.
    static void showKillSwitchSheet(bool active, const std::weak_ptr<DashboardTopBar>& owner,
                                    std::function<bool()> wireGuardSelected);

    void notificationBarButtonClicked(NotificationBarButton button, const Notification& notification) override;
    void handleUtcAction(NotificationBarButton button, const Notification& notification);

private:
    Record currentRecord() const;
    void show(const Notification& record);
    void trackTopBarViewed(const Notification& record) const;
    void trackTroubleshoot(AnalyticsEvent event, const Record& record, std::optional<std::string> action) const;
    static EventProperties withProperties(const foundation::Dictionary& base);

    EventTracker eventTracker_;
    std::string memberAreaSite_;
    Routes routes_;
    RecordSource currentRecord_;
};

}  // namespace korvex
