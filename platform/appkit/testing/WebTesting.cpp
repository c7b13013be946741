#include "appkit/testing/WebTesting.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTest>

namespace appkit::testing {

namespace {

// An empty optional means the variable was not set at all, which differs from set but empty;
// restoreVariable needs that to choose between putting and unsetting.
std::optional<QByteArray> swapVariable(const char* name, const QByteArray& value) {
    std::optional<QByteArray> saved;
    if (qEnvironmentVariableIsSet(name)) saved = qgetenv(name);
    qputenv(name, value);
    return saved;
}

void restoreVariable(const char* name, const std::optional<QByteArray>& saved) {
    if (saved) qputenv(name, *saved);
    else qunsetenv(name);
}

void write(const QString& path, const QByteArray& text) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(text);
}

}  // namespace

bool waitUntil(const std::function<bool()>& predicate, std::chrono::milliseconds bound) {
    return QTest::qWaitFor(predicate, static_cast<int>(bound.count()));
}

DesktopFolders::DesktopFolders(bool withBrowser, bool appHandlesScheme) {
    const QString data = root_.filePath("data");
    const QString config = root_.filePath("config");
    QDir().mkpath(data + "/applications");
    QDir().mkpath(config);
    savedData_ = swapVariable("XDG_DATA_HOME", data.toUtf8());
    savedConfig_ = swapVariable("XDG_CONFIG_HOME", config.toUtf8());
    // The machine's own applications stay out of sight.
    savedDataDirs_ = swapVariable("XDG_DATA_DIRS", data.toUtf8());
    savedDesktopFileName_ = QGuiApplication::desktopFileName();
    QGuiApplication::setDesktopFileName("korvexvpn");
    if (!withBrowser) return;
    const QString program = root_.filePath("stand-in-browser");
    write(program, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + root_.filePath("opened.log").toUtf8() + "\"\n");
    // Without the execute bit the Exec line of the desktop entry could not start the script.
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    write(data + "/applications/stand-in-browser.desktop",
          "[Desktop Entry]\nType=Application\nName=Stand-in browser\nExec=" + program.toUtf8() +
              " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;x-scheme-handler/mailto;\n");
    write(config + "/mimeapps.list",
          "[Default Applications]\nx-scheme-handler/https=stand-in-browser.desktop\n"
          "x-scheme-handler/http=stand-in-browser.desktop\n"
          "x-scheme-handler/mailto=stand-in-browser.desktop\n");
    if (!appHandlesScheme) return;
    write(data + "/applications/korvexvpn.desktop",
          "[Desktop Entry]\nType=Application\nName=KorvexVPN\nExec=/bin/true %u\n"
          "MimeType=x-scheme-handler/korvexvpn;\n");
    // Appending keeps the browser's lines and lands in the [Default Applications] group, the last
    // one open in the list.
    QFile list(config + "/mimeapps.list");
    if (list.open(QIODevice::Append)) list.write("x-scheme-handler/korvexvpn=korvexvpn.desktop\n");
}

DesktopFolders::~DesktopFolders() {
    // This body runs before root_ is destroyed, so the variables stop naming the folders before
    // they are removed.
    restoreVariable("XDG_DATA_HOME", savedData_);
    restoreVariable("XDG_CONFIG_HOME", savedConfig_);
    restoreVariable("XDG_DATA_DIRS", savedDataDirs_);
    QGuiApplication::setDesktopFileName(savedDesktopFileName_);
}

QString DesktopFolders::openedAddresses() const {
    // The log first appears when the browser is started, so a missing file reads as no addresses.
    QFile file(root_.filePath("opened.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace appkit::testing
