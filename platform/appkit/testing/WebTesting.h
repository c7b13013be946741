#pragma once

// What the web-view tests share: bounded waits on Qt's real event loop, and the desktop
// folders of a test's own, where a stand-in browser may be registered for https.

#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <optional>

namespace appkit::testing {

// Runs the event loop until the predicate holds; false after the bound.
bool waitUntil(const std::function<bool()>& predicate, std::chrono::milliseconds bound = std::chrono::seconds(30));

// XDG data and config folders of the test's own for as long as it lives; with a browser,
// a stand-in program that records every address it is given is the https handler.
class DesktopFolders final {
public:
    // With a browser, the app's own entry (korvexvpn.desktop, the name this process goes by
    // while the folders last) opens korvexvpn addresses unless appHandlesScheme is false.
    explicit DesktopFolders(bool withBrowser, bool appHandlesScheme = true);
    ~DesktopFolders();
    DesktopFolders(const DesktopFolders&) = delete;
    DesktopFolders& operator=(const DesktopFolders&) = delete;

    // The addresses the stand-in browser was started with, one a line.
    QString openedAddresses() const;

private:
    QTemporaryDir root_;
    std::optional<QByteArray> savedData_;
    std::optional<QByteArray> savedConfig_;
    std::optional<QByteArray> savedDataDirs_;
    QString savedDesktopFileName_;
};

}  // namespace appkit::testing
