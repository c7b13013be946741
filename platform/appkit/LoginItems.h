#pragma once

#include "foundation/Error.h"

#include <QString>

#include <filesystem>

namespace appkit {

// Login items as XDG autostart entries: <config>/autostart/<identifier>.desktop, written
// atomically, removed when disabled.
class LoginItems final {
public:
    // $XDG_CONFIG_HOME/autostart, else $HOME/.config/autostart.
    static std::filesystem::path autostartDirectory();
    static std::filesystem::path entryPath(const QString& identifier);

    static foundation::Expected<void> setEnabled(const QString& identifier, const QString& program,
                                                 bool enabled);
    static bool isEnabled(const QString& identifier);
    // The Exec value for a program path, quoted as the desktop entry format asks.
    static QString execLine(const QString& program);
};

}  // namespace appkit
