/*
 * Turns a login item on by writing a desktop entry and off by deleting it, so the file's presence
 * is the whole state. setEnabled and isEnabled check the identifier before they build a path from
 * it. When enabling, the program path is checked and then quoted by execLine before it enters the
 * file.
 */
#include "appkit/LoginItems.h"

#include "foundation/FileUtilities.h"

#include <QRegularExpression>

#include <cstdlib>
#include <system_error>

namespace appkit {

namespace {

constexpr std::string_view domain = "appkit.LoginItems";

foundation::Error failure(int code, const std::string& description) {
    return foundation::Error(std::string(domain), code, description);
}

bool validIdentifier(const QString& identifier) {
    // The identifier becomes a file name: it can hold no slash and can't start with a dot, so the
    // path stays in the autostart directory.
    static const QRegularExpression pattern("^[A-Za-z0-9][A-Za-z0-9._-]*$");
    return identifier.size() <= 200 && pattern.match(identifier).hasMatch();
}

}  // namespace

std::filesystem::path LoginItems::autostartDirectory() {
    // An empty or relative value is ignored and HOME is used instead.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/') {
        return std::filesystem::path(config) / "autostart";
    }
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "/") / ".config" / "autostart";
}

std::filesystem::path LoginItems::entryPath(const QString& identifier) {
    return autostartDirectory() / (identifier.toStdString() + ".desktop");
}

QString LoginItems::execLine(const QString& program) {
    QString escaped;
    for (const QChar c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            escaped += '\\';
        }
        escaped += c;
    }
    // Quoting comes first, so that the next step also doubles the backslashes just added: a$b
    // turns into "a\$b" and then "a\\$b". One backslash in the path ends up as four.
    escaped = "\"" + escaped + "\"";
    // The desktop entry format then escapes backslashes once more and doubles percent signs.
    escaped.replace("\\", "\\\\");
    escaped.replace("%", "%%");
    return escaped;
}

foundation::Expected<void> LoginItems::setEnabled(const QString& identifier,
                                                  const QString& program, bool enabled) {
    if (!validIdentifier(identifier)) {
        return std::unexpected(failure(1, "invalid login item identifier"));
    }
    const auto path = entryPath(identifier);
    if (!enabled) {
        std::error_code ec;
        // Removing a file that isn't there is no error, so disabling twice succeeds.
        std::filesystem::remove(path, ec);
        if (ec) {
            return std::unexpected(failure(2, ec.message()));
        }
        return {};
    }
    // A line break would end the Exec value and let the rest be read as further keys.
    if (!program.startsWith('/') || program.contains('\n') || program.contains('\r')) {
        return std::unexpected(failure(3, "login item program must be an absolute path"));
    }
    if (auto made = foundation::createDirectories(path.parent_path(), 0700); !made) {
        return std::unexpected(made.error());
    }
    // Both values go in with a single arg call; with two, a percent sign and digit in the first
    // could be taken for a placeholder.
    const QString entry = QString("[Desktop Entry]\n"
                                  "Type=Application\n"
                                  "Name=%1\n"
                                  "Exec=%2\n"
                                  "NoDisplay=true\n"
                                  "Terminal=false\n"
                                  "X-GNOME-Autostart-enabled=true\n")
                              .arg(identifier, execLine(program));
    return foundation::writeFileAtomically(path, entry.toStdString(), 0644);
}

bool LoginItems::isEnabled(const QString& identifier) {
    std::error_code ec;
    // The error code overload reports an unreadable path as false instead of throwing. The entry's
    // content isn't read.
    return validIdentifier(identifier) && std::filesystem::is_regular_file(entryPath(identifier), ec);
}

}  // namespace appkit
