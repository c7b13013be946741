/*
 * Builds the launcher's absolute path from the running executable's directory, not the working
 * directory, and returns the login item call's result to the caller.
 */
#include "shell/LaunchAtLogin.h"

#include "appkit/LoginItems.h"

#include <QCoreApplication>
#include <QDir>

namespace korvex {

foundation::Expected<void> applyLaunchAtLogin(const QString& launcherBundleIdentifier, bool enabled) {
    const QString launcher = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath("KorvexVPNLauncher");
    return appkit::LoginItems::setEnabled(launcherBundleIdentifier, launcher, enabled);
}

}  // namespace korvex
