#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>
#include <vector>

namespace appkit {

// Notifications between the app and its launcher: a D-Bus signal on the session bus
// carrying the notification's name and its object text.
class DistributedNotificationCenter final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DistributedNotificationCenter)
public:
    using Observer = std::function<void(const QString& name, const QString& object)>;
    static constexpr const char* path = "/org/korvexvpn/DistributedNotifications";
    static constexpr const char* interface = "org.korvexvpn.DistributedNotifications";
    static constexpr const char* signal = "Notification";

    explicit DistributedNotificationCenter(QDBusConnection bus = QDBusConnection::sessionBus(),
                                           QObject* parent = nullptr);
    ~DistributedNotificationCenter() override;

    // An empty name observes every notification; an empty object matches any object.
    bool addObserver(const QString& name, const QString& object, Observer observer);
    bool postNotificationName(const QString& name, const QString& object);
    bool isConnected() const { return bus_.isConnected(); }

private:
    Q_SLOT void received(const QString& name, const QString& object);

    struct Entry {
        QString name;
        QString object;
        Observer observer;
    };
    QDBusConnection bus_;
    bool subscribed_ = false;
    std::vector<Entry> observers_;
};

}  // namespace appkit
