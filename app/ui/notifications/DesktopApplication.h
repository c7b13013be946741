#pragma once

// An installed application, found by its desktop-file id the way the desktop finds it:
// applications/<id> under $XDG_DATA_HOME, then under each folder of $XDG_DATA_DIRS; the
// first file found wins.

#include <QString>
#include <QStringList>

#include <optional>

namespace korvex {

class DesktopApplication final {
public:
    // The folders searched, in order: XDG_DATA_HOME (else ~/.local/share), then
    // XDG_DATA_DIRS (else /usr/local/share and /usr/share); relative entries are skipped.
    static QStringList dataDirectories();
    // The desktop file's path; nothing when the id is no plain id or no folder has it.
    static std::optional<QString> resolve(const QString& id);
    // Starts it with `gio launch <path>`, by argument list; false when it did not start.
    static bool launch(const QString& desktopFilePath);
};

}  // namespace korvex
