#pragma once

#include <QDBusConnection>
#include <QObject>

#include <functional>

namespace appkit {

// Hears logind's PrepareForSleep on the system bus; false means the machine woke up.
// Without a reachable system bus it reports that at once and watches nothing.
class SleepMonitor final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SleepMonitor)
public:
    SleepMonitor(QDBusConnection bus, std::function<void()> onWake,
                 QObject* parent = nullptr);
    bool isWatching() const { return watching_; }

private:
    Q_SLOT void prepareForSleep(bool sleeping);

    std::function<void()> onWake_;
    bool watching_ = false;
};

}  // namespace appkit
