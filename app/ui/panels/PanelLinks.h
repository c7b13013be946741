#pragma once

#include "foundation/User.h"

#include <QUrl>

#include <string>
#include <string_view>

namespace korvex {

// The web pages the dashboard panels open: the configured site's pages with the app's
// query items, and the account's member-area auto-login links.
class PanelLinks final {
public:
    explicit PanelLinks(std::string site);
    // The site from the Info.plist "Support Site URL".
    static PanelLinks standard();

    const std::string& site() const { return site_; }
    // pathAndQuery is taken as given, for example "/applinks/addon-details?addon=dedicated-ip".
    QUrl page(std::string_view pathAndQuery) const;
    QUrl memberArea(const User& user, std::string_view path) const;
    // The app's query items (version, platform, campaign, theme, locale) added to the address.
    static QUrl withAppParameters(const QUrl& url);

private:
    std::string site_;
};

}  // namespace korvex
