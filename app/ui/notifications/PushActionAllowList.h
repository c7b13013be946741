#pragma once

// What a push action may reach. Push messages come from outside the app, so a link
// opens only on the app's own hosts, an application starts only when its desktop-file
// id is one the app's configuration names, and the member area takes only a path of
// its own as the page to land on.

#include <QString>
#include <QUrl>

#include <set>

namespace korvex {

struct PushActionAllowList {
    std::set<QString> hosts;           // lower case, exact match
    std::set<QString> applicationIds;  // desktop-file ids, "org.example.App.desktop"

    // The hosts of the web-link configuration and the Info.plist's
    // "Push Action Applications" (an array of ids; empty as shipped).
    static PushActionAllowList standard();

    // A text that is exactly one http or https link, to an allowed host.
    bool allowsLink(const QString& text) const;
    bool allowsApplication(const QString& id) const;
    // A path inside the member area: no scheme, no host, nothing a browser reads as either.
    static bool isRelativePath(const QString& path);
    // A plain desktop-file id: no folder, no hidden name, ends in ".desktop".
    static bool isDesktopFileId(const QString& id);
};

}  // namespace korvex
