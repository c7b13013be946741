#pragma once

#include "foundation/User.h"

#include <QUrl>

#include <string>
#include <string_view>

namespace korvex {

// The web pages the dashboard panels hand to the browser: the account's member-area
// auto-login links on the configured site, with the app's query items.
class PanelLinks final {
public:
    explicit PanelLinks(std::string site);
    // The site from the Info.plist "Support Site URL".
    static PanelLinks standard();

    const std::string& site() const { return site_; }
    QUrl memberArea(const User& user, std::string_view path) const;
    // The app's query items (version, platform, campaign, theme, locale) added to the address.
    static QUrl withAppParameters(const QUrl& url);

private:
    std::string site_;
};

}  // namespace korvex
