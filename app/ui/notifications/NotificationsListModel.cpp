/*
 * Reads and closes the stored notifications, and does the account and connection work behind the
 * page's actions. Reading and closing fetch from the shared store on each call and no list is kept
 * here, so a caller sees a close only when it asks for the notifications again. The collaborators
 * are handed in at construction, and makeDefault() gathers the standard ones.
 */
#include "notifications/NotificationsListModel.h"

#include "api/Networking.h"
#include "api/WebLink.h"
#include "foundation/CoreDataService.h"
#include "foundation/LoginMethod.h"
#include "notifications/PushActionAllowList.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace korvex {

namespace {

}  // namespace

NotificationsListModel::NotificationsListModel(
    std::shared_ptr<NetworkingProtocol> networkingManager, User user, EventTracker eventTracker,
    std::shared_ptr<Kelvo> kelvo, AppPreferences appPreferences,
    std::shared_ptr<UserAuthentication> userAuthentication)
    : networkingManager_(std::move(networkingManager)),
      user_(std::move(user)),
      eventTracker_(std::move(eventTracker)),
      kelvo_(std::move(kelvo)),
      appPreferences_(std::move(appPreferences)),
      userAuthentication_(std::move(userAuthentication)) {}

std::unique_ptr<NotificationsListModel> NotificationsListModel::makeDefault() {
    return std::make_unique<NotificationsListModel>(
        Networking::sharedPointer(), User::makeStandard(), EventTracker::makeDefault(),
        Kelvo::makeDefault(), AppPreferences::makeStandard(), UserAuthentication::makeDefault());
}

std::vector<AppNotification> NotificationsListModel::notifications() const {
    auto request = AppNotification::fetchRequest();
    request.sortDescriptors = {{"createdAt", false}};
    const auto objects = CoreDataService::shared().managedObjectContext()->fetch(request);
    if (!objects) {
        std::printf("notifications: %s\n", objects.error().localizedDescription().c_str());
        // A failed read looks like an empty store to the caller; the cause is only printed.
        return {};
    }
    std::vector<AppNotification> rows;
    for (const auto& object : *objects) {
        auto row = AppNotification::fromObject(*object);
        // Closed notifications stay in the store and are left out here, after the sorted fetch, so
        // the order holds.
        if (!row.closed) rows.push_back(std::move(row));
    }
    return rows;
}

bool NotificationsListModel::close(const std::string& id) const {
    auto context = CoreDataService::shared().managedObjectContext();
    const auto objects = context->fetch(AppNotification::fetchRequest());
    if (!objects) {
        std::printf("notifications: %s\n", objects.error().localizedDescription().c_str());
        return false;
    }
    bool found = false;
    // The loop does not stop at the first match, so records that share an id are closed together.
    for (const auto& object : *objects) {
        const foundation::Value stored = object->value("id");
        // A stored id that is not text never matches.
        if (const auto* text = stored.toText(); text && *text == id) {
            object->setValue("closed", true);
            found = true;
        }
    }
    // With no match there is nothing to save, and the caller gets the same false as for a failed
    // save.
    if (!found) return false;
    const auto saved = context->save();
    if (!saved) std::printf("notifications: %s\n", saved.error().localizedDescription().c_str());
    return saved.has_value();
}

// The count comes from the user data, not from the rows that notifications() returns, so the two
// can differ.
void NotificationsListModel::trackView() const {
    eventTracker_.track(
        AnalyticsEvent::ViewNotificationCenter,
        EventProperties{{"pending_notifications", user_.unreadNotificationCount()}});
}

std::optional<QUrl> NotificationsListModel::memberAreaLink(const QString& redirectTo) const {
    // Refused before any link is built, so redirect_to only carries a path that passed this check.
    if (!PushActionAllowList::isRelativePath(redirectTo)) return std::nullopt;
    // A user without a login method is passed on as an empty raw value.
    const auto method = loginMethodFromRaw(user_.loginMethod().value_or(""));
    const std::map<std::string, std::string> extra{{"redirect_to", redirectTo.toStdString()}};
    return QUrl(QString::fromStdString(
                    user_.memberAreaURL(appendingAppParameters(urlText(WebLink::autoLogin)),
                                        user_.vpnUsername(), user_.uuid(), method, "", extra)),
                QUrl::StrictMode);
}

void NotificationsListModel::connectRecommended() const {
    const ServerPointer server = appPreferences_.recommendedServer();
    // Without a recommended server or without kelvo_ the request ends silently.
    if (!server || !kelvo_) return;
    // The engine turns refusals and failures into their alerts itself.
    kelvo_->connectToServer(server, connectViaFor(server->type), SelectedInterfaceScreen::Topbar,
                            ConnectionInitiatedBy::User, SelectedInterface::Recommended, false,
                            true, [](std::optional<foundation::Error>) {});
}

}  // namespace korvex
