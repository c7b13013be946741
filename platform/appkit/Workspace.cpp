/*
 * Hands addresses and files to the desktop by running the gio tool, asks it about default
 * handlers, starts programs detached and looks up names on the session bus. Addresses pass
 * isOpenableURL before anything is run, and an opener set by the app takes the place of gio for
 * opening. The gio calls block the calling thread until the tool ends or its time limit passes.
 */
#include "appkit/Workspace.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

namespace appkit {

Workspace& Workspace::shared() {
    static Workspace workspace;
    return workspace;
}

bool Workspace::isWebURL(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == "http" || scheme == "https") && !url.host().isEmpty();
}

namespace {

constexpr int gioTimeoutMs = 10000;

// Runs gio with the arguments, no shell, untranslated output; nothing when it did not end well.
std::optional<QString> runGio(const QStringList& arguments) {
    const QString gio = QStandardPaths::findExecutable("gio");
    if (gio.isEmpty()) {
        return std::nullopt;
    }
    QProcess process;
    auto environment = QProcessEnvironment::systemEnvironment();
    // opensSchemeWith compares gio's English wording, which a translated answer would not match.
    environment.insert("LC_ALL", "C");
    process.setProcessEnvironment(environment);
    process.start(gio, arguments);
    // Also false when gio could not be started. After a kill the second wait lets the process end
    // before the QProcess is destroyed.
    if (!process.waitForFinished(gioTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return std::nullopt;
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

}  // namespace

bool Workspace::isOpenableURL(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (isWebURL(url)) {
        return true;
    }
    if (scheme == "mailto") {
        // A compose address may leave the recipient to the user when it carries fields.
        return url.isValid() && (!url.path().isEmpty() || !url.query().isEmpty());
    }
    return false;
}

// A refused address returns false without telling failure_; the handler hears only of allowed
// addresses that could not be opened.
bool Workspace::openURL(const QUrl& url) {
    if (!isOpenableURL(url)) {
        return false;
    }
    // "--" ends gio's options, so no address is ever read as one.
    const bool opened =
        opener_ ? opener_(url) : runGio({"open", "--", url.toString(QUrl::FullyEncoded)}).has_value();
    if (!opened && failure_) {
        failure_(url);
    }
    return opened;
}

bool Workspace::openFile(const QString& path) {
    const QFileInfo file(path);
    if (!file.isAbsolute() || !file.exists()) {
        return false;
    }
    // The opener is called directly, since isOpenableURL would refuse a file address.
    if (opener_) {
        return opener_(QUrl::fromLocalFile(file.absoluteFilePath()));
    }
    return runGio({"open", "--", file.absoluteFilePath()}).has_value();
}

bool Workspace::hasDefaultBrowser() const {
    const auto output = runGio({"mime", "x-scheme-handler/https"});
    // Wants at least one character before ".desktop", so an answer that names no entry gives
    // false.
    return output && output->contains(QRegularExpression("\\S\\.desktop\\b"));
}

bool Workspace::opensSchemeWith(const QString& scheme, const QString& desktopEntry) const {
    static const QRegularExpression plain("^[a-z][a-z0-9+.-]*$");
    if (!plain.match(scheme).hasMatch() || desktopEntry.isEmpty()) return false;
    const auto output = runGio({"mime", "x-scheme-handler/" + scheme});
    if (!output) return false;
    // The first line names the default application; the rest lists the others.
    const auto first = output->section('\n', 0, 0);
    // The ": " before the entry makes the whole name count: a line ending in ": my-mail.desktop"
    // does not match "mail.desktop".
    return first.startsWith("Default application") && first.trimmed().endsWith(": " + desktopEntry);
}

// The path must be absolute and an executable file, so no search path is consulted. The program
// runs on independently, and its end is not reported here.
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
    // A failed bus call yields the reply's default value, false, so an error reads as not running.
    return bus.interface()->isServiceRegistered(busName).value();
}

}  // namespace appkit
