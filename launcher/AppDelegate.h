#pragma once

#include "LauncherInfo.h"

#include "appkit/DistributedNotificationCenter.h"

#include <QDBusConnection>
#include <QString>

#include <optional>

namespace korvex::launcher {

// Starts the app at login unless it runs already, then waits for the app's word to quit.
class AppDelegate final {
public:
    static constexpr const char* killKorvexVPNLauncher = "killKorvexVPNLauncher";

    AppDelegate(LauncherInfo info, QDBusConnection bus, QString programDirectory);
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // Answers the process's exit status when the launcher should end at once, else waits.
    std::optional<int> applicationDidFinishLaunching();
    void terminate();

private:
    std::optional<int> launchMainApp();

    LauncherInfo info_;
    QDBusConnection bus_;
    QString programDirectory_;
    appkit::DistributedNotificationCenter notifications_;
};

}  // namespace korvex::launcher
