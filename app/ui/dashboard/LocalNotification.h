#pragma once

#include <QString>

namespace korvex {

// An immediate banner titled "KorvexVPN"; each replaces the previous one. A
// refusal by the notification service is not reported.
void showLocalNotification(const QString& text);

}  // namespace korvex
