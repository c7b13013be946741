#pragma once

#include <QString>
#include <QUrl>

namespace korvex {

// The web pages the shell opens, all under the configured support site.
struct ShellLinks {
    static QUrl page(const QString& path, const QString& query = {});
    static QUrl releaseNotes();
    static QUrl faq(bool lightAppearance);
    // The address with the app's query items added, as the app opens its web pages.
    static QUrl withAppParameters(const QUrl& url);
};

}  // namespace korvex
