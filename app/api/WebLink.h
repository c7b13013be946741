#pragma once

// The catalogue of the service's web pages the app opens, and the app's query
// items that every opened link carries. Hosts, the chat account and the
// white-label callback are configuration (the Info.plist), never code.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace korvex {

enum class WebLink : std::uint8_t {
    signIn, register_, website, liveChat, iosFaq, iosFaqDark, websiteTagged, blog, store, slack, memberLogin,
    androidTv, inviteFriend, androidInstallGuide, iosInstallGuide, macInstallGuide, windowsInstallGuide,
    chromeExtension, firefoxExtension, tvInstallGuide, websiteRoot, contact, appFeedback, forgotPassword, autoLogin,
    termsOfService, termsOfServiceRoot, refundPolicy, communityForum, macFaq, macFaqDark, appLinkRoot,
    appStoreSubscriptions, appStoreBilling, manageSubscriptions, reviewPage, renew, home, migrate, tickets,
    inviteFriendTagged, addons, portForwarding, getPortForwardingAddon, dedicatedIpDetails, portForwardingDetails,
    passwordManagerDetails, passwordManagerWebApp, updatePaymentInfo,
};
inline constexpr std::uint8_t WebLinkCount = 49;

struct WebLinkHosts {
    std::string signInServer;
    std::string website;
    std::string websiteBareDomain;
    std::string faqServer;
    std::string appLinkHost;
    std::string liveChatService;
    std::string liveChatAccount;
    std::string communityForum;
    std::string appStore;
    std::string appStorePurchase;
    std::string whiteLabelCallback;
    // Hosts of the pages the app shows in its own views (the FAQ, the add-on details);
    // empty means the public host above. Links handed to the browser never use them.
    std::string faqPageHost;
    std::string appPageHost;

    // The secrets file's roles that point the in-app pages elsewhere (the demo run's
    // loopback backend) without moving the links that the browser opens.
    static constexpr std::string_view faqPageHostRole = "faqPageHost";
    static constexpr std::string_view appPageHostRole = "appPageHost";

    // From the main bundle's Info.plist, the page hosts from the secrets file when it
    // names them; a missing key leaves its host empty.
    static WebLinkHosts standard();
};

// What the app query items read; the composition root fills in the UI's appearance.
struct AppQueryEnvironment {
    std::function<std::string()> versionWithBuild;
    std::function<std::string()> languageCode;
    std::function<bool()> isDarkAppearance;

    static AppQueryEnvironment& shared();
};

std::string urlText(WebLink link, const WebLinkHosts& hosts = WebLinkHosts::standard());
// The URL with "version", "platform", "utm_medium", "utm_source",
// "utm_campaign", "theme" and "locale" appended after its own items.
std::string appendingAppParameters(std::string_view url);
// The link with the app's query items, then the extra items in the map's order.
std::string url(const std::map<std::string, std::string>& extraItems, WebLink link,
                const WebLinkHosts& hosts = WebLinkHosts::standard());

}  // namespace korvex
