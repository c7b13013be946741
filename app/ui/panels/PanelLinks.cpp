/*
 * Composes browser addresses on a configured site: the constructor trims the site, and memberArea
 * adds the app's query items before the User builds the final link.
 */
#include "panels/PanelLinks.h"

#include "api/WebLink.h"
#include "foundation/BundleConfiguration.h"
#include "foundation/LoginMethod.h"
#include "shell/ShellLinks.h"

namespace korvex {

// Every trailing slash goes, so "site//" becomes "site"; slashes alone leave an empty string.
PanelLinks::PanelLinks(std::string site) : site_(std::move(site)) {
    while (!site_.empty() && site_.back() == '/') site_.pop_back();
}

QUrl PanelLinks::withAppParameters(const QUrl& url) {
    return ShellLinks::withAppParameters(url);
}

PanelLinks PanelLinks::standard() {
    auto site = BundleConfiguration::infoString("Support Site URL");
    return PanelLinks(site ? *site : std::string());
}

QUrl PanelLinks::memberArea(const User& user, std::string_view path) const {
    QUrl base(QString::fromStdString(site_));
    // An empty site gives an invalid QUrl, which gets no query items and is passed on as an empty
    // base.
    if (base.isValid()) base = withAppParameters(base);
    // Stays empty for a login method other than these two texts.
    std::optional<LoginMethod> method;
    if (auto text = user.loginMethod()) {
        if (*text == "email") method = LoginMethod::Email;
        if (*text == "username") method = LoginMethod::Username;
    }
    return QUrl(QString::fromStdString(
        user.memberAreaURL(base.toString().toStdString(), user.vpnUsername(), user.uuid(), method, path, std::nullopt)));
}

}  // namespace korvex
