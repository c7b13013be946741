/*
 * Checks the text of web links and the query items the app adds when it opens them. Fixed hosts
 * and a replaced shared AppQueryEnvironment make each address predictable down to the character.
 * The tests go from the bare urlText through appendingAppParameters to url, which also takes the
 * caller's own items.
 */
#include <gtest/gtest.h>

#include "api/WebLink.h"

namespace korvex {
namespace {

const WebLinkHosts hosts{"sso.example.test",  "www.example.test",   "example.test",        "faq.example.test",
                         "app.example.test",  "chat.example.test",  "4242",                "forum.example.test",
                         "store.example.test", "buy.example.test",  "partner://auth/callback", "",
                         ""};

class WebLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The environment is shared by the whole process, so it is saved here and put back in
        // TearDown. Without that, later tests would call a lambda holding a dead fixture.
        saved_ = AppQueryEnvironment::shared();
        // The appearance is read through dark_ at each call, so a test can switch it between two
        // addresses.
        AppQueryEnvironment::shared() = {[] { return std::string("3.4.1 (27)"); }, [] { return std::string("de"); },
                                         [this] { return dark_; }};
    }
    void TearDown() override { AppQueryEnvironment::shared() = saved_; }

    AppQueryEnvironment saved_;
    bool dark_ = false;
};

// The version text appears twice, as version and as utm_campaign. Its space turns into %20 while
// the parentheses stay as they are.
const std::string appItems = "version=3.4.1%20(27)&platform=mac&utm_medium=apps&utm_source=mac"
                             "&utm_campaign=3.4.1%20(27)&theme=light&locale=de";

TEST_F(WebLinkTest, CatalogueTextsAndAppItems) {
    struct Case {
        WebLink link;
        std::string text;
        std::string opened;
    };
    // The joining character depends on the text: the chat link has no query and gets "?", the
    // store link already has "?rp=" and gets "&". "Slack" is no address but is treated the same
    // way, giving "Slack?" and the items.
    const std::vector<Case> cases{
        {WebLink::signIn,
         "https://sso.example.test/realms/KorvexVPN/protocol/openid-connect/auth?client_id=apps&response_type=code&redirect_uri=partner://auth/callback",
         "https://sso.example.test/realms/KorvexVPN/protocol/openid-connect/auth?client_id=apps&response_type=code&redirect_uri=partner://auth/callback&" + appItems},
        {WebLink::store, "https://example.test/secure/index.php?rp=/store/virtual-private-networking",
         "https://example.test/secure/index.php?rp=/store/virtual-private-networking&" + appItems},
        {WebLink::websiteTagged, "https://www.example.test?tag=0", "https://www.example.test?tag=0&" + appItems},
        {WebLink::slack, "Slack", "Slack?" + appItems},
        {WebLink::liveChat, "https://chat.example.test/4242/", "https://chat.example.test/4242/?" + appItems},
        {WebLink::appStoreSubscriptions, "itms-apps://store.example.test/account/subscriptions",
         "itms-apps://store.example.test/account/subscriptions?" + appItems},
        {WebLink::appLinkRoot, "https://app.example.test", "https://app.example.test?" + appItems},
        {WebLink::dedicatedIpDetails, "https://app.example.test/applinks/addon-details?addon=dedicated-ip",
         "https://app.example.test/applinks/addon-details?addon=dedicated-ip&" + appItems},
        {WebLink::updatePaymentInfo, "https://app.example.test/applinks/update-payment-info",
         "https://app.example.test/applinks/update-payment-info?" + appItems},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(urlText(c.link, hosts), c.text);
        EXPECT_EQ(appendingAppParameters(urlText(c.link, hosts)), c.opened);
        // With no items of the caller's own, url must give exactly what appending to the text
        // gives.
        EXPECT_EQ(url({}, c.link, hosts), c.opened);
    }
    // Relies on the links being numbered from 0 without gaps. As tag has 8 bits, the loop ends
    // only while WebLinkCount is at most 255.
    for (std::uint8_t tag = 0; tag < WebLinkCount; ++tag)
        EXPECT_FALSE(urlText(static_cast<WebLink>(tag), hosts).empty()) << int(tag);
}

// The demo run points the pages shown inside the app at its own backend; what the browser
// opens on the same public host stays there.
TEST_F(WebLinkTest, PageHostsMoveOnlyThePagesShownInTheApp) {
    auto moved = hosts;
    moved.faqPageHost = "127.0.0.1:4443";
    moved.appPageHost = "127.0.0.1:4443";
    for (const auto link : {WebLink::macFaq, WebLink::macFaqDark, WebLink::iosFaq, WebLink::iosFaqDark,
                            WebLink::dedicatedIpDetails, WebLink::portForwardingDetails,
                            WebLink::passwordManagerDetails}) {
        SCOPED_TRACE(int(link));
        // A result of 0 from rfind at position 0 means "starts with". The slash after the port
        // makes sure the host ends there.
        EXPECT_EQ(urlText(link, moved).rfind("https://127.0.0.1:4443/", 0), 0u) << urlText(link, moved);
    }
    // Home and the app link root share their public host with the dedicated IP page above, yet
    // must not move with it.
    for (const auto link : {WebLink::renew, WebLink::addons, WebLink::tickets, WebLink::home, WebLink::appLinkRoot,
                            WebLink::getPortForwardingAddon, WebLink::website, WebLink::signIn}) {
        SCOPED_TRACE(int(link));
        EXPECT_EQ(urlText(link, moved), urlText(link, hosts));
    }
}

TEST_F(WebLinkTest, ItemsAppendNeverReplaceAndFollowTheAppearance) {
    const auto once = appendingAppParameters("https://app.example.test/applinks/home");
    // Items already present are not recognised, so a second call doubles them. Callers should
    // append once per address.
    EXPECT_EQ(appendingAppParameters(once), "https://app.example.test/applinks/home?" + appItems + "&" + appItems);
    dark_ = true;
    // The "&" on both sides matches the theme as a whole item, which works because it is neither
    // the first nor the last one.
    EXPECT_NE(appendingAppParameters("https://x.test/").find("&theme=dark&"), std::string::npos);
    dark_ = false;
    // The caller's items follow the app's, in the given order and percent-encoded: "two words"
    // becomes two%20words.
    EXPECT_EQ(url({{"a", "1"}, {"b", "two words"}}, WebLink::home, hosts),
              "https://app.example.test/applinks/home?" + appItems + "&a=1&b=two%20words");
}

}  // namespace
}  // namespace korvex
