#pragma once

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
// the answers to their buttons. The connection section owns one and feeds it the error
// record and analytics properties of each failed attempt.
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

    static constexpr const char* expiredId = "UserExpiredNotification";
    static constexpr const char* noInternetId = "NoInternetBar";
    static constexpr const char* unableToConnectId = "UtcNotification";
    static constexpr std::int64_t inactiveAccountCode = 5060;
    static constexpr std::int64_t silentCode = 5028;

    DashboardTopBar(EventTracker eventTracker, std::string memberAreaSite, Routes routes);

    Notification expiredRecord();
    Notification noInternetRecord();
    Notification unableToConnectRecord(const AppError& error);

    void checkExpiry(bool isExpired);
    void networkLost();
    // The observer of "NetworkReachabilityChangedNotification". Back online, a
    // connection that ended without the user asking is dialled again.
    void networkReachabilityChanged(const foundation::Notification& notification);
    // The tail of an UnableToConnect state.
    void unableToConnect(std::optional<AppError> error, foundation::Dictionary utcProperties);
    // The kill-switch query's answer; owner is the connection section, whose selected
    // protocol decides. With the owner gone nothing is shown.
    static void showKillSwitchSheet(bool active, const std::weak_ptr<DashboardTopBar>& owner,
                                    std::function<bool()> wireGuardSelected);

    void notificationBarButtonClicked(NotificationBarButton button, const Notification& notification) override;
    void handleUtcAction(NotificationBarButton button, const Notification& notification);

    const std::optional<AppError>& error() const { return error_; }
    const foundation::Dictionary& utcProperties() const { return utcProperties_; }

private:
    void show(const Notification& record);
    void trackTopBarViewed(const Notification& record) const;
    void trackTroubleshoot(AnalyticsEvent event, std::optional<std::string> action) const;
    static EventProperties withProperties(const foundation::Dictionary& base);

    EventTracker eventTracker_;
    std::string memberAreaSite_;
    Routes routes_;
    std::optional<AppError> error_;
    foundation::Dictionary utcProperties_;
};

}  // namespace korvex
