#pragma once

#include "foundation/NotificationCenter.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace appkit {

// Opens web and mail addresses and files with the desktop's handlers (`gio open`, by
// argument list) and starts programs by path and arguments, never through a shell. Its
// notification center carries the did-wake notification.
class Workspace final {
public:
    static constexpr const char* didWakeNotification = "NSWorkspaceDidWakeNotification";
    using URLOpener = std::function<bool(const QUrl&)>;

    static Workspace& shared();
    Workspace() = default;
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    foundation::NotificationCenter& notificationCenter() { return center_; }

    // Only http, https and mailto addresses are opened; anything else is refused.
    bool openURL(const QUrl& url);
    // An existing file, by its absolute path.
    bool openFile(const QString& path);
    static bool isWebURL(const QUrl& url);
    static bool isOpenableURL(const QUrl& url);
    // Whether the desktop names an application for https addresses.
    bool hasDefaultBrowser() const;
    // Whether the desktop's own MIME lookup opens addresses of the scheme with the
    // desktop entry named (e.g. "korvexvpn.desktop").
    bool opensSchemeWith(const QString& scheme, const QString& desktopEntry) const;
    // Tests and the app's composition root may route opening elsewhere.
    void setURLOpener(URLOpener opener) { opener_ = std::move(opener); }
    // Told of each address it was asked to open that no application opened, so the user hears
    // of it; the app's composition root shows the address.
    using OpenFailure = std::function<void(const QUrl&)>;
    void setOpenFailureHandler(OpenFailure handler) { failure_ = std::move(handler); }

    // Starts an absolute program path detached; the process id, or nothing when it failed.
    std::optional<qint64> launchApplication(const QString& path, const QStringList& arguments);
    // Whether a program has claimed this name on the session bus.
    bool isRunning(const QString& busName) const;

private:
    foundation::NotificationCenter center_;
    URLOpener opener_;
    OpenFailure failure_;
};

}  // namespace appkit
