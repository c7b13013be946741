#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QString>

#include <functional>
#include <optional>

namespace appkit {

// Local notifications through org.freedesktop.Notifications on the session bus. A request
// with an identifier already shown replaces that banner instead of stacking a new one.
class UserNotificationCenter final {
public:
    struct Content {
        QString title;
        QString body;
    };
    struct Request {
        QString identifier;
        Content content;
    };
    using Completion = std::function<void(bool ok, const QString& error)>;

    explicit UserNotificationCenter(QDBusConnection bus = QDBusConnection::sessionBus(),
                                    QString applicationName = "KorvexVPN");
    UserNotificationCenter(const UserNotificationCenter&) = delete;
    UserNotificationCenter& operator=(const UserNotificationCenter&) = delete;

    static UserNotificationCenter& current();

    // Notifications need no permission here; the answer is whether a server is reachable.
    void requestAuthorization(const Completion& completion);
    void add(const Request& request, const Completion& completion = {});
    void removeDeliveredNotifications(const QStringList& identifiers);
    // Closes every banner this center delivered that is still known to it.
    void removeAllDeliveredNotifications();

private:
    QDBusConnection bus_;
    QString applicationName_;
    QHash<QString, uint> shown_;
    std::optional<bool> bodyMarkup_;
};

}  // namespace appkit
