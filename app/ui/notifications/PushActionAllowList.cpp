/*
 * Decides whether the text carried by a push action may be acted on. standard() gathers hosts and
 * application ids from the configuration, and the member checks then look a candidate up in those
 * sets by exact match, after refusing malformed text. The two static checks need no list;
 * isDesktopFileId runs both when the list is filled and when an id is asked for.
 */
#include "notifications/PushActionAllowList.h"

#include "api/WebLink.h"
#include "foundation/Bundle.h"

namespace korvex {

namespace {

bool hasSpaceOrControl(const QString& text) {
    for (const QChar c : text)
        if (c.isSpace() || c.category() == QChar::Other_Control ||
            c.category() == QChar::Other_Format)
            return true;
    return false;
}

}  // namespace

PushActionAllowList PushActionAllowList::standard() {
    PushActionAllowList list;
    const WebLinkHosts configured = WebLinkHosts::standard();
    for (const std::string* host :
         {&configured.signInServer, &configured.website, &configured.websiteBareDomain,
          &configured.faqServer, &configured.appLinkHost, &configured.liveChatService,
          &configured.communityForum, &configured.appStore, &configured.appStorePurchase}) {
        // Lower case here pairs with the toLower() in allowsLink; a host kept with capitals would
        // never match.
        if (!host->empty()) list.hosts.insert(QString::fromStdString(*host).toLower());
    }
    // A missing key or a value that is not an array leaves applicationIds empty, which allows no
    // application.
    if (const auto* ids = foundation::Bundle::main().object("Push Action Applications")) {
        if (const auto* array = ids->toArray()) {
            for (const auto& id : *array) {
                if (const auto* text = id.toText();
                    text && isDesktopFileId(QString::fromStdString(*text)))
                    list.applicationIds.insert(QString::fromStdString(*text));
            }
        }
    }
    return list;
}

bool PushActionAllowList::allowsLink(const QString& text) const {
    // The whole text must be one link: words around it, or spaces inside, refuse it.
    if (text.isEmpty() || hasSpaceOrControl(text)) return false;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return false;
    return hosts.contains(url.host().toLower());
}

bool PushActionAllowList::allowsApplication(const QString& id) const {
    return isDesktopFileId(id) && applicationIds.contains(id);
}

bool PushActionAllowList::isRelativePath(const QString& path) {
    if (hasSpaceOrControl(path) || path.contains(u'\\')) return false;
    // "//host" and "/\host" are read by browsers as another host.
    if (path.startsWith(QLatin1String("//"))) return false;
    const QUrl url(path, QUrl::StrictMode);
    // A colon is refused only in the first segment: "a/b:c" passes, "a:b/c" does not.
    return url.isValid() && url.isRelative() && url.host().isEmpty() &&
           !path.section(u'/', 0, 0).contains(u':');
}

bool PushActionAllowList::isDesktopFileId(const QString& id) {
    // ".desktop" alone is 8 characters, so a longer id has a name before it.
    return id.size() > 8 && id.endsWith(QLatin1String(".desktop")) && !id.startsWith(u'.') &&
           !id.contains(u'/') && !id.contains(u'\\') && !hasSpaceOrControl(id);
}

}  // namespace korvex
