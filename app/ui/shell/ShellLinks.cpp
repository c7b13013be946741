/*
 * Builds the shell's web addresses from the "Support Site URL" entry of the main bundle, so
 * changing that entry moves all of them. Adding the app's parameters is a separate step for the
 * caller.
 */
#include "shell/ShellLinks.h"

#include "api/WebLink.h"
#include "foundation/Bundle.h"

namespace korvex {

namespace {
QString infoText(const char* key) {
    // An entry that is absent or is not text gives an empty string.
    const foundation::Value* value = foundation::Bundle::main().object(key);
    const std::string* text = value ? value->toText() : nullptr;
    return text ? QString::fromStdString(*text) : QString();
}
}  // namespace

QUrl ShellLinks::page(const QString& path, const QString& query) {
    QUrl url(infoText("Support Site URL"));
    // Drops one trailing slash of the base path before joining: "/help/" and "/faq" give
    // "/help/faq", not "/help//faq".
    url.setPath(url.path().chopped(url.path().endsWith('/') ? 1 : 0) + path);
    if (!query.isEmpty()) {
        url.setQuery(query);
    }
    return url;
}

QUrl ShellLinks::releaseNotes() {
    return page("/applinks/release-notes");
}

QUrl ShellLinks::faq(bool lightAppearance) {
    return lightAppearance ? page("/faq", "device_type=mac&realm=korvexvpn") : page("/mac-faq", "mode=dark");
}

QUrl ShellLinks::withAppParameters(const QUrl& url) {
    return QUrl(QString::fromStdString(appendingAppParameters(url.toString(QUrl::FullyEncoded).toStdString())),
                QUrl::StrictMode);
}

}  // namespace korvex
