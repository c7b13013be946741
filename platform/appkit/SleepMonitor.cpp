/*
 * Subscribes to logind's sleep signal in the constructor and runs the callback when it arrives
 * with false; the true sent before sleeping is dropped.
 */
#include "appkit/SleepMonitor.h"

namespace appkit {

SleepMonitor::SleepMonitor(QDBusConnection bus, std::function<void()> onWake, QObject* parent)
    : QObject(parent), onWake_(std::move(onWake)) {
    if (!bus.isConnected()) {
        return;
    }
    watching_ = bus.connect("org.freedesktop.login1", "/org/freedesktop/login1",
                            "org.freedesktop.login1.Manager", "PrepareForSleep", this,
                            SLOT(prepareForSleep(bool)));
}

void SleepMonitor::prepareForSleep(bool sleeping) {
    if (!sleeping && onWake_) {
        onWake_();
    }
}

}  // namespace appkit
