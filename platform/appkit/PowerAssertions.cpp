/*
 * Asks logind for an idle inhibitor and keeps the returned descriptor under a new id until
 * release() drops it. The inhibitor lasts as long as a copy of that descriptor is open.
 */
#include "appkit/PowerAssertions.h"

#include <QDBusMessage>
#include <QDBusReply>

namespace appkit {

PowerAssertions::PowerAssertions(QDBusConnection bus) : bus_(std::move(bus)) {}

PowerAssertions& PowerAssertions::shared() {
    static PowerAssertions assertions;
    return assertions;
}

std::optional<PowerAssertions::AssertionID> PowerAssertions::createPreventIdleSleep(
    const QString& reason) {
    if (!bus_.isConnected()) {
        return std::nullopt;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
        "Inhibit");
    call << QString("idle") << QString("KorvexVPN") << reason << QString("block");
    // Blocks the calling thread for up to two seconds.
    const QDBusReply<QDBusUnixFileDescriptor> reply = bus_.call(call, QDBus::Block, 2000);
    if (!reply.isValid() || !reply.value().isValid()) {
        return std::nullopt;
    }
    // An id is used up only after success, so failed calls leave no entry.
    const AssertionID id = next_++;
    held_.insert(id, reply.value());
    return id;
}

// Returns false for an unknown or already released id.
bool PowerAssertions::release(AssertionID id) {
    // Dropping the last copy of the descriptor closes it, which ends the inhibitor.
    return held_.remove(id) > 0;
}

}  // namespace appkit
