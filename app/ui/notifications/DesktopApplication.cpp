/*
 * Finds a desktop file by its id and starts it through gio. The path that resolve() gives is what
 * launch() takes; the folders are worked out anew for each search, with nothing kept between
 * calls.
 */
#include "notifications/DesktopApplication.h"

#include "appkit/Workspace.h"
#include "notifications/PushActionAllowList.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace korvex {

QStringList DesktopApplication::dataDirectories() {
    QStringList folders;
    const QString home = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative value counts as unset and falls back to the home folder.
    if (!home.isEmpty() && QDir::isAbsolutePath(home)) {
        folders << home;
    } else if (const QString user = QDir::homePath(); !user.isEmpty()) {
        folders << user + QStringLiteral("/.local/share");
    }
    QString dirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dirs.isEmpty()) dirs = QStringLiteral("/usr/local/share/:/usr/share/");
    for (const QString& dir : dirs.split(u':', Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(dir)) folders << dir;
    return folders;
}

std::optional<QString> DesktopApplication::resolve(const QString& id) {
    // Checked before the id becomes part of a path, so a refused id is never looked up on disk.
    if (!PushActionAllowList::isDesktopFileId(id)) return std::nullopt;
    for (const QString& folder : dataDirectories()) {
        const QFileInfo file(QDir(folder).filePath(QStringLiteral("applications/") + id));
        if (file.isFile()) return file.absoluteFilePath();
    }
    return std::nullopt;
}

bool DesktopApplication::launch(const QString& desktopFilePath) {
    const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
    // Without gio on the search path nothing is started.
    if (gio.isEmpty()) return false;
    return appkit::Workspace::shared()
        .launchApplication(gio, {QStringLiteral("launch"), desktopFilePath})
        .has_value();
}

}  // namespace korvex
