#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QHash>
#include <QString>

#include <cstdint>
#include <optional>

namespace appkit {

// Keeps the machine from idle sleep through a logind "idle" block inhibitor on the system
// bus. Each assertion id holds one inhibitor file descriptor; releasing closes it. Without a
// reachable system bus creation fails at once.
class PowerAssertions final {
public:
    using AssertionID = std::uint32_t;

    explicit PowerAssertions(QDBusConnection bus = QDBusConnection::systemBus());
    PowerAssertions(const PowerAssertions&) = delete;
    PowerAssertions& operator=(const PowerAssertions&) = delete;

    static PowerAssertions& shared();

    std::optional<AssertionID> createPreventIdleSleep(const QString& reason);
    bool release(AssertionID id);
    std::size_t activeCount() const { return held_.size(); }

private:
    QDBusConnection bus_;
    AssertionID next_ = 1;
    QHash<AssertionID, QDBusUnixFileDescriptor> held_;
};

}  // namespace appkit
