/*
 * Hands the notification centre a request whose only varying part is the text.
 */
#include "dashboard/LocalNotification.h"

#include "appkit/UserNotificationCenter.h"

namespace korvex {

void showLocalNotification(const QString& text) {
    appkit::UserNotificationCenter::current().add({"KorvexVPNConnectionNotification", {"KorvexVPN", text}});
}

}  // namespace korvex
