/*
 * Runs a dbus-daemon as a child process and ties a connection, an environment and Python stubs to
 * it. The constructor reads the address the daemon prints, and the other methods build on that
 * string. A failed start leaves the address empty and a message in error_, which isRunning() and
 * error() report.
 */
#include "appkit/testing/PrivateBus.h"

#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QThread>
#include <QUuid>

#include <csignal>

#include <sys/prctl.h>

namespace appkit::testing {

PrivateBus::PrivateBus() {
    daemon_.setProgram("dbus-daemon");
    // --nofork keeps the daemon a direct child, so state(), terminate() and kill() act on the bus
    // itself.
    daemon_.setArguments({"--session", "--nofork", "--nopidfile", "--print-address=1",
                          "--address=unix:tmpdir=/tmp"});
    daemon_.setProcessChannelMode(QProcess::SeparateChannels);
    // A bus kept for a whole test program is never destroyed; it ends with the program.
    daemon_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    daemon_.start();
    if (!daemon_.waitForStarted(5000)) {
        error_ = "dbus-daemon did not start: " + daemon_.errorString();
        return;
    }
    // The address may come in pieces, so output is gathered until a newline, the 5 second limit or
    // the daemon's exit.
    const QDeadlineTimer deadline(5000);
    QByteArray line;
    while (!line.contains('\n') && !deadline.hasExpired() &&
           daemon_.state() == QProcess::Running) {
        daemon_.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
        line += daemon_.readAllStandardOutput();
    }
    address_ = QString::fromUtf8(line).trimmed();
    if (address_.isEmpty()) {
        error_ = "dbus-daemon printed no address: " + QString::fromUtf8(daemon_.readAllStandardError());
    }
    connectionName_ = "appkit-test-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

PrivateBus::~PrivateBus() {
    // The name is still empty if the daemon never started; then there is nothing to disconnect.
    if (!connectionName_.isEmpty()) {
        QDBusConnection::disconnectFromBus(connectionName_);
    }
    if (daemon_.state() != QProcess::NotRunning) {
        daemon_.terminate();
        if (!daemon_.waitForFinished(3000)) {
            daemon_.kill();
            daemon_.waitForFinished(3000);
        }
    }
}

// Qt keeps connections by name, so repeated calls share one until the destructor drops it.
QDBusConnection PrivateBus::connection() {
    return QDBusConnection::connectToBus(address_, connectionName_);
}

QProcessEnvironment PrivateBus::environment() const {
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", address_);
    env.remove("DISPLAY");
    return env;
}

// Polls with 20 ms pauses; a timeout of 0 returns false without asking. A null interface counts as
// not registered yet.
bool PrivateBus::waitForName(const QString& busName, int timeoutMs) {
    auto bus = connection();
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (bus.interface() && bus.interface()->isServiceRegistered(busName).value()) {
            return true;
        }
        QThread::msleep(20);
    }
    return false;
}

// The caller owns the stub. Null means it failed to start or did not own busName in time, and was
// killed.
std::unique_ptr<QProcess> PrivateBus::startStub(const QString& script, const QStringList& arguments,
                                                const QString& busName) {
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment());
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start("/usr/bin/python3", QStringList{script} + arguments);
    if (!process->waitForStarted(5000) || !waitForName(busName)) {
        process->kill();
        process->waitForFinished(3000);
        return nullptr;
    }
    return process;
}

}  // namespace appkit::testing
