/*
 * Passes name and object pairs between processes as a single D-Bus signal. The first observer
 * makes the one bus subscription that all entries share, and received then picks the matching
 * entries itself. The destructor ends that subscription.
 */
#include "appkit/DistributedNotificationCenter.h"

#include <QDBusMessage>

namespace appkit {

DistributedNotificationCenter::DistributedNotificationCenter(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {}

DistributedNotificationCenter::~DistributedNotificationCenter() {
    if (subscribed_) {
        bus_.disconnect(QString(), path, interface, signal, this,
                        SLOT(received(QString, QString)));
    }
}

bool DistributedNotificationCenter::addObserver(const QString& name, const QString& object,
                                                Observer observer) {
    if (!bus_.isConnected()) {
        return false;
    }
    if (!subscribed_) {
        // The empty service name accepts the signal from any sender. If connecting fails, the
        // observer is not kept and the next call tries again.
        subscribed_ = bus_.connect(QString(), path, interface, signal, this,
                                   SLOT(received(QString, QString)));
        if (!subscribed_) {
            return false;
        }
    }
    observers_.push_back({name, object, std::move(observer)});
    return true;
}

bool DistributedNotificationCenter::postNotificationName(const QString& name,
                                                         const QString& object) {
    if (!bus_.isConnected()) {
        return false;
    }
    QDBusMessage message = QDBusMessage::createSignal(path, interface, signal);
    message << name << object;
    // True means the message was queued for sending, not that anyone received it.
    return bus_.send(message);
}

void DistributedNotificationCenter::received(const QString& name, const QString& object) {
    // A copy, since an observer may add another while the loop runs; the new one is first called
    // for the next notification.
    const auto observers = observers_;
    for (const auto& entry : observers) {
        if ((entry.name.isEmpty() || entry.name == name) &&
            (entry.object.isEmpty() || entry.object == object)) {
            entry.observer(name, object);
        }
    }
}

}  // namespace appkit
