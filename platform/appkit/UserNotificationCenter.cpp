/*
 * Shows and closes desktop notifications through blocking D-Bus calls, each waiting at most two
 * seconds. A map from the caller's identifier to the id the server returned joins the methods: add
 * fills it and reuses its ids, and the remove methods empty it. Completions run before the method
 * returns, and a failure is reported only through them.
 */
#include "appkit/UserNotificationCenter.h"

#include <QDBusMessage>
#include <QDBusReply>
#include <QVariantMap>

namespace appkit {

namespace {

constexpr const char* service = "org.freedesktop.Notifications";
constexpr const char* path = "/org/freedesktop/Notifications";
constexpr int callTimeoutMs = 2000;

QDBusMessage method(const char* name) {
    return QDBusMessage::createMethodCall(service, path, service, name);
}

}  // namespace

UserNotificationCenter::UserNotificationCenter(QDBusConnection bus, QString applicationName)
    : bus_(std::move(bus)), applicationName_(std::move(applicationName)) {}

UserNotificationCenter& UserNotificationCenter::current() {
    static UserNotificationCenter center;
    return center;
}

void UserNotificationCenter::requestAuthorization(const Completion& completion) {
    if (!bus_.isConnected()) {
        if (completion) completion(false, bus_.lastError().message());
        return;
    }
    const QDBusMessage reply = bus_.call(method("GetCapabilities"), QDBus::Block, callTimeoutMs);
    if (completion) {
        completion(reply.type() == QDBusMessage::ReplyMessage, reply.errorMessage());
    }
}

void UserNotificationCenter::add(const Request& request, const Completion& completion) {
    if (!bus_.isConnected()) {
        if (completion) completion(false, bus_.lastError().message());
        return;
    }
    // Id 0 asks the server for a new banner, a known id for a replacement: with "a" stored as 7,
    // adding "a" again sends 7.
    const uint replaces = shown_.value(request.identifier, 0);
    QDBusMessage call = method("Notify");
    if (!bodyMarkup_) {
        const QDBusReply<QStringList> caps =
            bus_.call(method("GetCapabilities"), QDBus::Block, callTimeoutMs);
        bodyMarkup_ = caps.isValid() && caps.value().contains("body-markup");
    }
    // The body stays plain text: a server that reads markup gets it escaped.
    const QString body = *bodyMarkup_ ? request.content.body.toHtmlEscaped() : request.content.body;
    // Notify fixes the order and types of these arguments: the urgency hint has to travel as a
    // byte, hence uchar, and -1 leaves the display time to the server.
    call << applicationName_ << replaces << QString() << request.content.title << body
         << QStringList() << QVariantMap{{"urgency", QVariant::fromValue<uchar>(1)}} << -1;
    const QDBusReply<uint> reply = bus_.call(call, QDBus::Block, callTimeoutMs);
    if (reply.isValid()) {
        // An empty identifier is not stored, so each such request gets a banner of its own.
        if (!request.identifier.isEmpty()) {
            shown_.insert(request.identifier, reply.value());
        }
        if (completion) completion(true, {});
    } else if (completion) {
        completion(false, reply.error().message());
    }
}

void UserNotificationCenter::removeDeliveredNotifications(const QStringList& identifiers) {
    for (const auto& identifier : identifiers) {
        // take forgets the entry even when the bus is down, and gives 0 for an unknown identifier,
        // for which nothing is sent.
        const uint id = shown_.take(identifier);
        if (id != 0 && bus_.isConnected()) {
            QDBusMessage call = method("CloseNotification");
            call << id;
            bus_.call(call, QDBus::Block, callTimeoutMs);
        }
    }
}

void UserNotificationCenter::removeAllDeliveredNotifications() {
    // keys() returns a copy, so the loop can take entries out of shown_ while it runs.
    removeDeliveredNotifications(shown_.keys());
}

}  // namespace appkit
