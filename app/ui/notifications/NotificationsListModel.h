#pragma once

#include "api/NetworkingProtocol.h"
#include "api/UserAuthentication.h"
#include "engine/Kelvo.h"
#include "foundation/AppNotification.h"
#include "foundation/AppPreferences.h"
#include "foundation/EventTracker.h"
#include "foundation/User.h"

#include <QString>
#include <QUrl>

#include <memory>
#include <optional>
#include <vector>

namespace korvex {

// The notifications page's model: its rows from the local store, the page's event, the
// member-area link of a push action and the connection to the recommended server.
class NotificationsListModel final {
public:
    NotificationsListModel(std::shared_ptr<NetworkingProtocol> networkingManager, User user,
                           EventTracker eventTracker, std::shared_ptr<Kelvo> kelvo,
                           AppPreferences appPreferences,
                           std::shared_ptr<UserAuthentication> userAuthentication);
    // Over the process-wide client, the standard stores and the default engine.
    static std::unique_ptr<NotificationsListModel> makeDefault();

    // The stored notifications the user has not closed, newest first; none when the
    // store cannot be read.
    std::vector<AppNotification> notifications() const;
    // Marks the notification closed in the store; false when no such row was saved.
    bool close(const std::string& id) const;

    void trackView() const;
    // The member area's auto-login link landing on the given page; nothing for a path
    // that is not relative, so a message cannot send the signed-in user elsewhere.
    std::optional<QUrl> memberAreaLink(const QString& redirectTo) const;
    void connectRecommended() const;

    const std::shared_ptr<Kelvo>& kelvo() const { return kelvo_; }

private:
    std::shared_ptr<NetworkingProtocol> networkingManager_;
    User user_;
    EventTracker eventTracker_;
    std::shared_ptr<Kelvo> kelvo_;
    AppPreferences appPreferences_;
    std::shared_ptr<UserAuthentication> userAuthentication_;
};

}  // namespace korvex
