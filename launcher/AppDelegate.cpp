#include "AppDelegate.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QProcess>

#include <cstdio>

namespace korvex::launcher {
namespace {

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

}  // namespace

AppDelegate::AppDelegate(LauncherInfo info, QDBusConnection bus, QString programDirectory)
    : info_(std::move(info)), bus_(bus), programDirectory_(std::move(programDirectory)),
      notifications_(std::move(bus)) {}

std::optional<int> AppDelegate::applicationDidFinishLaunching() {
    return launchMainApp();
}

void AppDelegate::terminate() {
    QCoreApplication::quit();
}

std::optional<int> AppDelegate::launchMainApp() {
    const QString app = text(info_.applicationBundleIdentifier);
    const QString program = QDir(programDirectory_).absoluteFilePath(text(info_.applicationName));
    if (!bus_.isConnected() || !bus_.interface()) {
        // Without a session bus nothing can say whether the app runs or tell us to quit.
        std::fprintf(stderr, "KorvexVPNLauncher: no session bus; starting %s without waiting for it\n",
                     qPrintable(program));
        QProcess::startDetached(program, {});
        return 1;
    }
    if (bus_.interface()->isServiceRegistered(app).value()) {
        return 0;
    }
    // The app looks for our name to decide whether to send the quit notice, and that notice
    // must find our observer: both come before the app is started.
    if (!bus_.registerService(text(info_.bundleIdentifier))) {
        std::fprintf(stderr, "KorvexVPNLauncher: cannot own %s: %s\n", info_.bundleIdentifier.c_str(),
                     qPrintable(bus_.lastError().message()));
    }
    notifications_.addObserver(killKorvexVPNLauncher, app, [this](const QString&, const QString&) { terminate(); });
    if (!QProcess::startDetached(program, {})) {
        std::fprintf(stderr, "KorvexVPNLauncher: cannot start %s\n", qPrintable(program));
    }
    return std::nullopt;
}

}  // namespace korvex::launcher
