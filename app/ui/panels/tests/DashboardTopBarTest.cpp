/*
 * Drives a DashboardTopBar through its own calls and checks what it leaves behind: posted
 * notifications, called routes, opened links and tracked events. The bar pulls the failure record
 * through a callback, so a test puts its record in record_ before it calls the bar. The button
 * tests then copy the posted notification and pass it back with a click, as the bar view would.
 * The recorders are cleared between steps, because they add up over the whole test and an
 * expectation should see just the latest step.
 */
#include "PanelsFixture.h"

#include "api/AppManager.h"
#include "api/Networking.h"
#include "engine/Kelvo.h"
#include "foundation/AppPreferences.h"
#include "panels/DashboardTopBar.h"
#include "shell/AppMainViewController.h"

#include <QUrlQuery>

#include <algorithm>

using namespace korvex;

namespace {

using Button = NotificationBarButton;

class DashboardTopBarTest : public test::PanelsFixture {
protected:
    DashboardTopBarTest() {
        // The routes leave a label in routed_ instead of opening a page, so a test can compare
        // plain strings. The preferences route adds its tab number: tab 1 becomes "preferences 1".
        auto& routes = routes_;
        routes.showUserExpired = [this] { routed_.push_back("expired"); };
        routes.openPreferences = [this](int tab) { routed_.push_back("preferences " + std::to_string(tab)); };
        routes.showLocations = [this] { routed_.push_back("locations"); };
        routes.logout = [this] { routed_.push_back("logout"); };
        routes.showKillSwitchSheet = [this] { routed_.push_back("kill switch sheet"); };
        // A configured site may end in a slash; the page must not get two.
        bar_ = std::make_shared<DashboardTopBar>(tracker(), "https://www.korvexvpn.test/", routes,
                                                 [this] { return record_; });
    }
    // The section records the failed attempt, then hands the bar the tail of the state.
    void fail(std::optional<AppError> error, foundation::Dictionary properties) {
        // The record must be stored before the call, because unableToConnect() takes no arguments
        // and reads it back through the callback given to the constructor.
        record_ = {std::move(error), std::move(properties)};
        bar_->unableToConnect();
    }

    // The texts are fixed so that the tests can compare against literals; just the code, the
    // action and the link vary. A link left out stays absent, which is not the same as an empty
    // one.
    static AppError error(std::int64_t code, std::optional<std::string> action, std::optional<std::string> url = {}) {
        AppError e;
        e.code = code;
        e.title = "Unable to connect";
        e.message = "The server did not answer.";
        e.primaryCta = "Try again";
        e.secondaryCta = "Help";
        e.action = std::move(action);
        e.url = std::move(url);
        return e;
    }
    // Searches from the newest notification back, so an older bar never hides a later one. The
    // result points into posted_ and dies when that vector is cleared or grows, so callers copy
    // the notification before they do either. Null means that no bar was posted, or that the
    // newest one carried another payload type.
    const DashboardTopBar::Notification* shown() const {
        for (auto it = posted_.rbegin(); it != posted_.rend(); ++it)
            if (it->name == NotificationBarController::showNotificationName)
                return std::any_cast<DashboardTopBar::Notification>(&it->object);
        return nullptr;
    }

    DashboardTopBar::Routes routes_;
    DashboardTopBar::Record record_;
    std::shared_ptr<DashboardTopBar> bar_;
    std::vector<std::string> routed_;
};

// Covers how the error code and action decide whether a bar appears, which text it has and which
// events are tracked.
TEST_F(DashboardTopBarTest, UnableToConnectBarByErrorCode) {
    struct Row {
        const char* name;
        std::optional<AppError> error;
        std::optional<std::string> message;  // none: no bar
        std::vector<std::string> events;
    };
    // Code 5060 replaces the record's message with a fixed text, while 5028 gives neither a bar
    // nor an event, the same as having no error at all. The advanced screen action still shows its
    // bar but leaves out app_view_troubleshoot.
    const std::vector<Row> rows{
        {"plain error", error(5043, "support"), "The server did not answer.", {"app_view_troubleshoot", "app_view_topbar"}},
        {"inactive account", error(5060, "expired"),
         "Your account is currently inactive. Please check your subscription status and contact support for further "
         "assistance.",
         {"app_view_troubleshoot", "app_view_topbar"}},
        {"silent code", error(5028, "support"), std::nullopt, {}},
        {"no record", std::nullopt, std::nullopt, {}},
        {"advanced screen", error(9001, "show-advance-screen"), "The server did not answer.", {"app_view_topbar"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        posted_.clear();
        recorder_->tracked.clear();
        fail(row.error, foundation::Dictionary{{"protocol", std::string("udp")}});
        EXPECT_EQ(recorder_->names(), row.events);
        // Rows without a message end here, since the checks below dereference the notification.
        if (!row.message) {
            EXPECT_EQ(shown(), nullptr);
            continue;
        }
        ASSERT_NE(shown(), nullptr);
        EXPECT_EQ(shown()->id, "UtcNotification");
        EXPECT_EQ(shown()->message, *row.message);
        EXPECT_EQ(shown()->title, "Unable to connect");
        EXPECT_EQ(shown()->primaryButtonTitle, "Try again");
        EXPECT_TRUE(shown()->closeable);
        EXPECT_EQ(shown()->delegate, bar_);
        // The bar's own view event is tracked last, so back() finds it whether one or two events
        // were recorded.
        const auto& viewed = recorder_->tracked.back().properties;
        // The tracked message is the title, a space and the shown text: "Unable to connect The
        // server did not answer." For code 5060 it holds the replacement text, not the one in the
        // record.
        EXPECT_EQ(viewed.at("message"), foundation::Value(std::string("Unable to connect ") + *row.message));
        EXPECT_EQ(viewed.at("persistent"), foundation::Value(true));
        // With two events the troubleshoot one comes first. It carries the record's properties,
        // here the protocol, together with values the bar adds itself.
        if (row.events.size() == 2) {
            const auto& troubleshoot = recorder_->tracked.front().properties;
            EXPECT_EQ(troubleshoot.at("protocol"), foundation::Value(std::string("udp")));
            EXPECT_EQ(troubleshoot.at("vpn_state"), foundation::Value(std::string("disconnected")));
            EXPECT_EQ(troubleshoot.at("is_timeout"), foundation::Value(false));
        }
    }
}

// Covers the primary button: the record's action picks a route, a link or a troubleshoot request,
// and decides whether app_start_troubleshoot follows the click event.
TEST_F(DashboardTopBarTest, ButtonsCarryOutTheRecordsAction) {
    struct Row {
        const char* name;
        std::optional<std::string> action;
        std::optional<std::string> url;
        bool withProperties;
        std::vector<std::string> routed;
        std::vector<std::string> opened;
        std::vector<std::string> events;
    };
    // The support action opens its link for https; with a file link or an empty one it opens
    // nothing and tracks the click alone. The advanced action goes to preferences tab 2, also
    // without app_start_troubleshoot. The last two rows differ only in the record's properties:
    // with none, an unlisted action starts no troubleshooting.
    const std::vector<Row> rows{
        {"expired", "expired", {}, true, {"expired"}, {}, {"app_click_topbar_primary_cta", "app_start_troubleshoot"}},
        {"support https", "support", "https://support.korvexvpn.test/a/1", true, {},
         {"https://support.korvexvpn.test/a/1"}, {"app_click_topbar_primary_cta", "app_start_troubleshoot"}},
        {"support other scheme", "support", "file:///etc/passwd", true, {}, {}, {"app_click_topbar_primary_cta"}},
        {"support no link", "support", "", true, {}, {}, {"app_click_topbar_primary_cta"}},
        {"protocols", "show-protocols-screen", {}, true, {"preferences 1"}, {}, {"app_click_topbar_primary_cta", "app_start_troubleshoot"}},
        {"locations", "show-locations-screen", {}, true, {"locations"}, {}, {"app_click_topbar_primary_cta", "app_start_troubleshoot"}},
        {"logout", "logout", {}, true, {"logout"}, {}, {"app_click_topbar_primary_cta", "app_start_troubleshoot"}},
        {"advanced", "show-advance-screen", {}, true, {"preferences 2"}, {}, {"app_click_topbar_primary_cta"}},
        {"other action", "reinstall", {}, true, {}, {}, {"app_click_topbar_primary_cta", "app_start_troubleshoot"}},
        {"other action without properties", "reinstall", {}, false, {}, {}, {"app_click_topbar_primary_cta"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fail(error(5043, row.action, row.url),
             row.withProperties ? foundation::Dictionary{{"protocol", std::string("udp")}}
                                : foundation::Dictionary{});
        // A copy is needed here, because shown() points into posted_, which the next line clears.
        const auto record = *shown();
        posted_.clear();
        routed_.clear();
        opened_.clear();
        recorder_->tracked.clear();
        bar_->notificationBarButtonClicked(Button::Primary, record);
        EXPECT_EQ(routed_, row.routed);
        std::vector<std::string> opened;
        // The query is cut off before comparing, so a row needs to list the link only up to its
        // path.
        for (const auto& url : opened_) opened.push_back(url.toString(QUrl::RemoveQuery).toStdString());
        EXPECT_EQ(opened, row.opened);
        EXPECT_EQ(recorder_->names(), row.events);
        EXPECT_EQ(recorder_->tracked.front().properties.at("title"), foundation::Value(std::string("Try again")));
        // An action without a route of its own asks for troubleshooting by notification. Of all
        // the rows, just "reinstall" with properties does so.
        const bool asked = std::any_of(posted_.begin(), posted_.end(),
                                       [](const auto& n) { return n.name == "RequestTroubleshootForUTC"; });
        EXPECT_EQ(asked, row.action == "reinstall" && row.withProperties);
    }
}

// Walks the close button through the failure, expiry and offline bars, and checks that the expired
// bar's primary button leads to the renewal page.
TEST_F(DashboardTopBarTest, CloseAndExpiredButtons) {
    fail(error(5043, "support"), foundation::Dictionary{{"protocol", std::string("udp")}});
    auto utc = *shown();
    recorder_->tracked.clear();
    bar_->notificationBarButtonClicked(Button::Close, utc);
    EXPECT_EQ(recorder_->names(), (std::vector<std::string>{"app_click_close_topbar", "app_cancel_troubleshoot"}));
    // Index 1 is app_cancel_troubleshoot; its source tells that the cancel came from the bar.
    EXPECT_EQ(recorder_->tracked[1].properties.at("source"), foundation::Value(std::string("topbar")));

    bar_->checkExpiry(true);
    // The failure bar is still in posted_ at this point; shown() returns the expiry bar because it
    // is the newer one.
    auto expired = *shown();
    EXPECT_TRUE(expired.isFromExpire);
    EXPECT_EQ(expired.primaryButtonTitle, "Renew");
    recorder_->tracked.clear();
    bar_->notificationBarButtonClicked(Button::Primary, expired);
    ASSERT_EQ(opened_.size(), 1u);
    // The configured site ends in a slash, so simply appending the page would give the path
    // "//secure/index.php".
    EXPECT_EQ(opened_[0].path(), "/secure/index.php");
    EXPECT_EQ(QUrlQuery(opened_[0]).queryItemValue("rp"), "/login");
    EXPECT_EQ(QUrlQuery(opened_[0]).queryItemValue("platform"), "mac");
    // Renewing tracks nothing, although closing the same bar below tracks the same two events as
    // closing a failure bar.
    EXPECT_TRUE(recorder_->tracked.empty());
    bar_->notificationBarButtonClicked(Button::Close, expired);
    EXPECT_EQ(recorder_->names(), (std::vector<std::string>{"app_click_close_topbar", "app_cancel_troubleshoot"}));

    bar_->networkLost();
    auto offline = *shown();
    EXPECT_EQ(offline.id, "NoInternetBar");
    recorder_->tracked.clear();
    bar_->notificationBarButtonClicked(Button::Close, offline);
    // Closing the offline bar is silent, unlike the two bars above: there is no troubleshooting to
    // cancel.
    EXPECT_TRUE(recorder_->tracked.empty());
}

// Pins down that a click looks up the record at that moment and does not use what was current when
// the bar was posted.
TEST_F(DashboardTopBarTest, AnOldBarActsOnTheRecordCurrentWhenPressed) {
    fail(error(5043, "show-locations-screen"), {{"server", std::string("nl")}});
    const auto old = *shown();

    // A redial replaces the record, a later state clears it; the old bar stays up meanwhile.
    record_ = {error(5044, "show-protocols-screen"), {{"server", std::string("de")}}};
    routed_.clear();
    bar_->notificationBarButtonClicked(Button::Primary, old);
    // The old bar was posted for the locations action. Getting "preferences 1" instead of
    // "locations" shows that the newer record was used.
    EXPECT_EQ(routed_, std::vector<std::string>{"preferences 1"});
    recorder_->tracked.clear();
    bar_->notificationBarButtonClicked(Button::Close, old);
    ASSERT_EQ(recorder_->names(), (std::vector<std::string>{"app_click_close_topbar", "app_cancel_troubleshoot"}));
    EXPECT_EQ(recorder_->tracked[1].properties.at("server"), foundation::Value(std::string("de")));

    // With the record cleared, the primary button has no action to carry out and does not even
    // track the click. The close button still tracks both events, but without the server property.
    record_ = {};
    routed_.clear();
    recorder_->tracked.clear();
    bar_->notificationBarButtonClicked(Button::Primary, old);
    EXPECT_TRUE(routed_.empty());
    EXPECT_TRUE(recorder_->tracked.empty());
    bar_->notificationBarButtonClicked(Button::Close, old);
    ASSERT_EQ(recorder_->tracked.size(), 2u);
    EXPECT_EQ(recorder_->tracked[1].properties.count("server"), 0u);
}

// The sheet needs three things at once: an active kill switch, a protocol other than WireGuard and
// a dashboard that still exists. Each row with no sheet breaks exactly one of them.
TEST_F(DashboardTopBarTest, KillSwitchSheetOnlyForALiveDashboard) {
    struct Row {
        const char* name;
        bool active;
        bool wireGuard;
        bool gone;
        bool sheet;
    };
    for (const auto& row : std::vector<Row>{{"inactive", false, false, false, false},
                                            {"active, IKEv2", true, false, false, true},
                                            {"active, WireGuard", true, true, false, false},
                                            {"active, dashboard gone", true, false, true, false}}) {
        SCOPED_TRACE(row.name);
        routed_.clear();
        auto dashboard = std::make_shared<DashboardTopBar>(tracker(), "https://www.korvexvpn.test", routes_,
                                                           DashboardTopBar::RecordSource{});
        // The weak pointer is taken before the reset, so in the last row it refers to a dashboard
        // that has already been destroyed.
        std::weak_ptr<DashboardTopBar> owner = dashboard;
        if (row.gone) dashboard.reset();
        // The protocol is passed as a callback, and the call is static, so it can be made when no
        // dashboard is left.
        DashboardTopBar::showKillSwitchSheet(row.active, owner, [&] { return row.wireGuard; });
        EXPECT_EQ(routed_ == std::vector<std::string>{"kill switch sheet"}, row.sheet);
    }
}

// Follows one bar through reachability changes; the parts build on each other, since the last
// connected flag and the SDK state carry over from one step to the next.
TEST_F(DashboardTopBarTest, NetworkReturnRedialsOnlyAConnectionTheUserDidNotEnd) {
    // Calls the handler directly with a made-up notification. Clearing posted_ first means that
    // each check sees the effects of a single change.
    auto change = [&](foundation::Dictionary object) {
        posted_.clear();
        bar_->networkReachabilityChanged({std::string(NetworkReachabilityChangedNotification), object, {}});
    };
    auto names = [&] {
        std::vector<std::string> out;
        for (const auto& n : posted_) out.push_back(n.name);
        return out;
    };
    // Connection ids compare as numbers. One taken now is a lower bound for the id that the redial
    // stores further down.
    const auto before = std::stod(Kelvo::newConnectionId());

    change({{"reachable", false}});
    ASSERT_NE(shown(), nullptr);
    EXPECT_EQ(shown()->id, "NoInternetBar");
    // A change counts only when "reachable" is present and holds a bool. A missing key and the
    // text "yes" are both ignored, neither showing nor hiding a bar.
    change({{"up", true}});
    EXPECT_TRUE(posted_.empty());
    change({{"reachable", std::string("yes")}});
    EXPECT_TRUE(posted_.empty());

    // The last state was not connected, so the return of the network just hides the bar and no
    // connection id is stored.
    AppManager::shared().lastVPNStateConnected = false;
    change({{"reachable", true}});
    EXPECT_EQ(names(), std::vector<std::string>{"HideNotification"});
    EXPECT_FALSE(AppPreferences::makeStandard().onGoingConnectionId());

    AppManager::shared().lastVPNStateConnected = true;
    change({{"reachable", true}});
    // The redial goes through SDK threads and the main queue, so both have to finish before its
    // results are checked.
    settle();
    // Only the first name is checked, because the redial may post notifications of its own after
    // the bar is hidden.
    EXPECT_EQ(names().front(), "HideNotification");
    const auto id = AppPreferences::makeStandard().onGoingConnectionId();
    ASSERT_TRUE(id);
    EXPECT_GE(std::stod(*id), before);

    sdkControl_->setState(kelvosdk::KelvoVPNState::Connecting);
    // The new state has to reach the app before the next change, or the handler would not yet see
    // a connection being dialled.
    settle();
    change({{"reachable", false}});
    EXPECT_TRUE(posted_.empty()) << "nothing while a connection is being dialled";
    change({{"reachable", true}});
    EXPECT_TRUE(posted_.empty()) << "the bar stays and nothing is redialled while dialling";
}

// Uses the real routes instead of the recording ones and checks that the locations action asks the
// main view for its Locations tab.
TEST_F(DashboardTopBarTest, TheStandardLocationsRouteOpensTheLocationsPage) {
    auto routes = DashboardTopBar::standardRoutes();
    EXPECT_TRUE(routes.showUserExpired);
    EXPECT_TRUE(routes.logout);
    EXPECT_FALSE(routes.openPreferences) << "the preferences segue belongs to the dashboard";
    EXPECT_FALSE(routes.showKillSwitchSheet) << "the auto-dial view belongs to the dashboard";
    record_ = {error(5043, "show-locations-screen"), {{"server", std::string("de")}}};
    auto bar = std::make_shared<DashboardTopBar>(tracker(), "https://www.korvexvpn.test", routes,
                                                 [this] { return record_; });
    bar->unableToConnect();
    ASSERT_NE(shown(), nullptr);
    const auto record = *shown();
    posted_.clear();
    bar->notificationBarButtonClicked(Button::Primary, record);
    // The request is recognised by its payload type, not by the notification's name. The
    // comparison also fails if the tab is requested twice.
    std::vector<AppMainViewController::Tab> tabs;
    for (const auto& n : posted_)
        if (const auto* tab = std::any_cast<AppMainViewController::Tab>(&n.object)) tabs.push_back(*tab);
    EXPECT_EQ(tabs, std::vector<AppMainViewController::Tab>{AppMainViewController::Tab::Locations});
}

}  // namespace
