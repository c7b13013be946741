/*
 * Loads the launcher's settings, lets the delegate decide whether to end at once, and otherwise
 * runs the event loop until something quits it.
 */
#include "AppDelegate.h"
#include "LauncherInfo.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    // Must exist before applicationDirPath() and the event loop are used.
    QCoreApplication application(argc, argv);
    auto info = korvex::launcher::LauncherInfo::load(korvex::launcher::LauncherInfo::defaultDirectory());
    if (!info) {
        std::fprintf(stderr, "KorvexVPNLauncher: %s\n", info.error().localizedDescription().c_str());
        return 1;
    }
    korvex::launcher::AppDelegate delegate(std::move(*info), QDBusConnection::sessionBus(),
                                           QCoreApplication::applicationDirPath());
    if (const auto status = delegate.applicationDidFinishLaunching()) {
        return *status;
    }
    application.exec();
    return 0;
}
