#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>

#include <memory>

namespace appkit::testing {

// A dbus-daemon of the test's own, gone with this object. Connections made through it are
// named uniquely, so several buses can live in one test process.
class PrivateBus final {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool isRunning() const { return !address_.isEmpty(); }
    const QString& address() const { return address_; }
    const QString& error() const { return error_; }
    QDBusConnection connection();

    // Starts a python3-dbus stub on this bus and waits (bounded) until it owns the name.
    std::unique_ptr<QProcess> startStub(const QString& script, const QStringList& arguments,
                                        const QString& busName);
    bool waitForName(const QString& busName, int timeoutMs = 10000);
    QProcessEnvironment environment() const;

private:
    QProcess daemon_;
    QString address_;
    QString error_;
    QString connectionName_;
};

}  // namespace appkit::testing
