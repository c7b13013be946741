/*
 * Builds the web addresses the app opens. WebLinkHosts::standard reads the host names from the
 * bundle configuration and the secrets, and urlText joins one of them to the fixed path of a link.
 * appendingAppParameters then adds the app's version, platform, theme and locale, and url puts the
 * caller's own items last. Both take an address apart with split and rebuild it with join, so a
 * query already in the link stays ahead of what is added.
 */
#include "api/WebLink.h"

#include <array>
#include <utility>
#include <vector>

#include "foundation/AppPreferences.h"
#include "foundation/BundleConfiguration.h"
#include "foundation/KorvexVPNSecrets.h"
#include "foundation/LiveChatPage.h"
#include "foundation/URLComponents.h"

namespace korvex {

namespace {

using Item = URLComponents::Item;

// The text before the query and the query items; relative texts ("Slack") too.
std::pair<std::string, std::vector<Item>> split(std::string_view url) {
    if (auto components = URLComponents::parse(url)) {
        // The items are copied out before the query is cleared; in the other order there would be
        // nothing left to return.
        auto items = components->queryItems();
        components->setQueryItems({});
        return {components->string(), std::move(items)};
    }
    // Without a question mark find returns npos, and substr(0, npos) below yields the whole text
    // with no items.
    auto question = url.find('?');
    std::vector<Item> items;
    if (question != std::string_view::npos) {
        // A placeholder scheme and host let the parser read the query of a relative text. For
        // "Page?a=1" only the item a=1 is kept from this parse, and the base returned is "Page".
        auto parsed = URLComponents::parse("relative://x?" + std::string(url.substr(question + 1)));
        if (parsed) items = parsed->queryItems();
    }
    return {std::string(url.substr(0, question)), std::move(items)};
}

// Expects a base without a query, since it adds the question mark itself. An item with no value is
// written as its bare name and one with an empty value keeps the equals sign: a without a value
// and b with an empty one give "a&b=".
std::string join(const std::string& base, const std::vector<Item>& items) {
    if (items.empty()) return base;
    std::string out = base + '?';
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += '&';
        // Name and value are encoded separately, so the '&' and '=' added here stay plain
        // separators.
        out += URLComponents::percentEncodeQueryPart(items[i].first);
        if (items[i].second) out += '=' + URLComponents::percentEncodeQueryPart(*items[i].second);
    }
    return out;
}

// A missing entry becomes empty text and no error, so a wrong key shows up only as a link without
// its host.
std::string info(std::string_view key) { return BundleConfiguration::infoString(key).value_or(""); }

// Missing secrets and a missing role both end as an empty string, which orPublic reads as "use the
// public host".
std::string pageHost(std::string_view role) {
    const auto secrets = KorvexVPNSecrets::load();
    if (!secrets) return {};
    return secrets->value(role).value_or("");
}

// Returns a reference to one of its arguments, so both must outlive the use of the result. urlText
// passes members of its hosts parameter, which do.
const std::string& orPublic(const std::string& pageHost, const std::string& publicHost) {
    return pageHost.empty() ? publicHost : pageHost;
}

}  // namespace

WebLinkHosts WebLinkHosts::standard() {
    // Filled by position: each entry must stand in the order of the fields in WebLinkHosts. The
    // initialisers are all strings, so the compiler is unlikely to notice two that are swapped.
    // The values are read again on each call.
    return WebLinkHosts{info("Auth Host"),          info("Website Host"),          info("Website Bare Domain"),
                        info("FAQ Host"),           info("App Link Host"),         info("Live Chat Service Host"),
                        info("Live Chat Account"),  info("Community Forum Host"),  info("App Store Host"),
                        info("App Store Purchase Host"), info("White Label Callback"), pageHost(WebLinkHosts::faqPageHostRole),
                        pageHost(WebLinkHosts::appPageHostRole)};
}

// The object is created on the first call and handed out by mutable reference, so a replaced
// callback affects each later link. It holds callbacks, not values, so version and language are
// read when a link is built. Until the appearance callback is replaced it answers false, and links
// carry the light theme.
AppQueryEnvironment& AppQueryEnvironment::shared() {
    static AppQueryEnvironment environment{
        [] { return BundleConfiguration::versionWithBuild().value_or(""); },
        [] { return AppPreferences::makeStandard().preferredLanguageCode(); },
        [] { return false; },
    };
    return environment;
}

// Gives the plain address, without app parameters. The helper puts the host directly before the
// rest, so hosts must come without a scheme or a trailing slash.
std::string urlText(WebLink link, const WebLinkHosts& h) {
    auto https = [](const std::string& host, std::string_view rest) { return "https://" + host + std::string(rest); };
    // Used by the sign-in and registration links only. The callback is inserted as it stands, so
    // the configured value must already be fit for use inside a query.
    const std::string realmQuery = "?client_id=apps&response_type=code&redirect_uri=" + h.whiteLabelCallback;
    switch (link) {
        case WebLink::signIn: return https(h.signInServer, "/realms/KorvexVPN/protocol/openid-connect/auth" + realmQuery);
        case WebLink::register_:
            return https(h.signInServer, "/realms/KorvexVPN/protocol/openid-connect/registrations" + realmQuery);
        case WebLink::website: return https(h.website, "/");
        case WebLink::liveChat: return liveChatPageText(h.liveChatService, h.liveChatAccount);
        // The page host wins when the secrets supply one; otherwise the public FAQ server is used.
        // The dark FAQ links choose the same way, but from the app page host and the app link
        // host.
        case WebLink::iosFaq: return https(orPublic(h.faqPageHost, h.faqServer), "/faq?device_type=ios&realm=korvexvpn");
        case WebLink::iosFaqDark: return https(orPublic(h.appPageHost, h.appLinkHost), "/ios-faq?mode=dark");
        // The query follows the host with no path between them; tag=0 then stays the first item
        // when the app parameters are added.
        case WebLink::websiteTagged: return https(h.website, "?tag=0");
        case WebLink::blog: return https(h.website, "/blog/");
        // The page is chosen by the rp item, so the link already has a query; version and the
        // other app items are joined after rp with '&'.
        case WebLink::store: return https(h.websiteBareDomain, "/secure/index.php?rp=/store/virtual-private-networking");
        // A bare word and not an address, yet appendingAppParameters still puts the app's query
        // after it.
        case WebLink::slack: return "Slack";
        case WebLink::memberLogin: return https(h.websiteBareDomain, "/secure/index.php?rp=/login");
        case WebLink::androidTv: return https(h.website, "/android-tv-vpn/");
        case WebLink::inviteFriend: return https(h.website, "/invite-friend/");
        case WebLink::androidInstallGuide:
            return https(h.websiteBareDomain, "/secure/index.php?rp=/knowledgebase/18/Korvex-VPN-Android-Client-Install.html");
        case WebLink::iosInstallGuide:
            return https(h.websiteBareDomain, "/secure/index.php?rp=/knowledgebase/4/Korvex-VPN-iOS-Client-Install.html");
        case WebLink::macInstallGuide:
            return https(h.websiteBareDomain, "/secure/index.php?rp=/knowledgebase/2/Korvex-VPN-Macintosh-Client-Install.html");
        case WebLink::windowsInstallGuide:
            return https(h.websiteBareDomain, "/secure/index.php?rp=/knowledgebase/1/Korvex-VPN-Windows-Client-Install.html");
        case WebLink::chromeExtension: return https(h.website, "/chrome-vpn/");
        case WebLink::firefoxExtension: return https(h.website, "/firefox-vpn/");
        case WebLink::tvInstallGuide:
            return https(h.websiteBareDomain, "/secure/index.php?rp=/knowledgebase/22/Korvex-VPN-TV-Install.html");
        case WebLink::websiteRoot: return https(h.websiteBareDomain, "/");
        case WebLink::contact: return https(h.websiteBareDomain, "/secure/contact.php");
        case WebLink::appFeedback: return https(h.appLinkHost, "/applinks/feedback");
        case WebLink::forgotPassword: return https(h.appLinkHost, "/applinks/forgotpassword");
        case WebLink::autoLogin: return https(h.appLinkHost, "/applinks/autologin");
        case WebLink::termsOfService: return https(h.website, "/tos.html");
        case WebLink::termsOfServiceRoot: return https(h.websiteBareDomain, "/tos.html");
        case WebLink::refundPolicy: return https(h.website, "/refund-policy/");
        case WebLink::communityForum: return https(h.communityForum, "/r/korvexvpn/");
        case WebLink::macFaq: return https(orPublic(h.faqPageHost, h.faqServer), "/faq?device_type=mac&realm=korvexvpn");
        case WebLink::macFaqDark: return https(orPublic(h.appPageHost, h.appLinkHost), "/mac-faq?mode=dark");
        case WebLink::appLinkRoot: return https(h.appLinkHost, "");
        // The itms-apps scheme opens the App Store app, where the billing link below uses an
        // ordinary web address.
        case WebLink::appStoreSubscriptions: return "itms-apps://" + h.appStore + "/account/subscriptions";
        case WebLink::appStoreBilling: return https(h.appStore, "/account/billing");
        case WebLink::manageSubscriptions:
            return https(h.appStorePurchase, "/WebObjects/MZFinance.woa/wa/manageSubscriptions");
        case WebLink::reviewPage: return https(h.appLinkHost, "/applinks/trustpilot");
        case WebLink::renew: return https(h.appLinkHost, "/applinks/renew");
        case WebLink::home: return https(h.appLinkHost, "/applinks/home");
        case WebLink::migrate: return https(h.appLinkHost, "/applinks/migrate");
        case WebLink::tickets: return https(h.appLinkHost, "/applinks/tickets");
        case WebLink::inviteFriendTagged: return https(h.appLinkHost, "/invite-friend/?tag=0");
        case WebLink::addons: return https(h.appLinkHost, "/applinks/addons");
        case WebLink::portForwarding: return https(h.appLinkHost, "/applinks/portforwarding");
        case WebLink::getPortForwardingAddon: return https(h.appLinkHost, "/applinks/get-port-forwarding-addon");
        // The three add-on detail links share one path and differ only in the addon item. Without
        // an app page host they fall back to the app link host.
        case WebLink::dedicatedIpDetails: return https(orPublic(h.appPageHost, h.appLinkHost), "/applinks/addon-details?addon=dedicated-ip");
        case WebLink::portForwardingDetails: return https(orPublic(h.appPageHost, h.appLinkHost), "/applinks/addon-details?addon=port-forwarding");
        case WebLink::passwordManagerDetails: return https(orPublic(h.appPageHost, h.appLinkHost), "/applinks/addon-details?addon=pwm");
        case WebLink::passwordManagerWebApp: return https(h.appLinkHost, "/applinks/pwm-webapp");
        case WebLink::updatePaymentInfo: return https(h.appLinkHost, "/applinks/update-payment-info");
    }
    // Reached only for a value that matches none of the cases. With no default label, a compiler
    // can warn when a new link is left out of the switch.
    return {};
}

// Adds items without looking for equal names, so a link that already has a theme item would end up
// with two. A mode=dark in the link has no influence on theme, which follows the environment
// alone.
std::string appendingAppParameters(std::string_view url) {
    auto [base, items] = split(url);
    const auto& environment = AppQueryEnvironment::shared();
    // Calling an empty std::function throws, so each callback is tested first. The fallbacks are
    // an empty version, the light theme and "en"; a callback that returns empty text is not
    // replaced by them.
    const auto version = environment.versionWithBuild ? environment.versionWithBuild() : std::string();
    const bool dark = environment.isDarkAppearance && environment.isDarkAppearance();
    items.emplace_back("version", version);
    items.emplace_back("platform", "mac");
    items.emplace_back("utm_medium", "apps");
    items.emplace_back("utm_source", "mac");
    // The same version text is sent twice: for version 5.2 both version and utm_campaign carry
    // 5.2.
    items.emplace_back("utm_campaign", version);
    items.emplace_back("theme", dark ? "dark" : "light");
    items.emplace_back("locale", environment.languageCode ? environment.languageCode() : std::string("en"));
    return join(base, items);
}

std::string url(const std::map<std::string, std::string>& extraItems, WebLink link, const WebLinkHosts& hosts) {
    const auto withApp = appendingAppParameters(urlText(link, hosts));
    // With nothing to add, the second split and join are skipped.
    if (extraItems.empty()) return withApp;
    auto [base, items] = split(withApp);
    // The map yields its items sorted by name, whatever order the caller filled it in: b=2 and a=1
    // come out as a=1&b=2 after locale. A name already in the link is added again and does not
    // replace the earlier value.
    for (const auto& [name, value] : extraItems) items.emplace_back(name, value);
    return join(base, items);
}

}  // namespace korvex
