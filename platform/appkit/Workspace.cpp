#include "appkit/Workspace.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>

namespace appkit {

Workspace& Workspace::shared() {
    static Workspace workspace;
    return workspace;
}

bool Workspace::isWebURL(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == "http" || scheme == "https") && !url.host().isEmpty();
}

bool Workspace::openURL(const QUrl& url) {
    if (!isWebURL(url)) {
        return false;
    }
    return opener_ ? opener_(url) : QDesktopServices::openUrl(url);
}

std::optional<qint64> Workspace::launchApplication(const QString& path,
                                                   const QStringList& arguments) {
    const QFileInfo program(path);
    if (!program.isAbsolute() || !program.isFile() || !program.isExecutable()) {
        return std::nullopt;
    }
    qint64 pid = 0;
    if (!QProcess::startDetached(path, arguments, QString(), &pid)) {
        return std::nullopt;
    }
    return pid;
}

bool Workspace::isRunning(const QString& busName) const {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) {
        return false;
    }
    return bus.interface()->isServiceRegistered(busName).value();
}

}  // namespace appkit
