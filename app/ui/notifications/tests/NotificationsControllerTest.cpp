// The notifications page over a real SQLite store in a temporary home, the app's own
// registered transformers and images, the SDK stand-in, and the recording link opener:
// its rows, its event, and each push action with what it refuses.

#include "notifications/NotificationsController.h"

#include "PanelsFixture.h"
#include "api/AppManager.h"
#include "appkit/Image.h"
#include "appkit/Storyboard.h"
#include "appkit/Strings.h"
#include "appkit/ValueTransformer.h"
#include "engine/Kelvo.h"
#include "foundation/AppPreferences.h"
#include "foundation/Bundle.h"
#include "foundation/CoreDataService.h"
#include "kelvosdk/ConnectionTypes.h"
#include "notifications/DesktopApplication.h"
#include "notifications/NotificationRowView.h"
#include "preferences/PreferencesWindowController.h"
#include "shell/AppMainViewController.h"
#include "shell/InitialModel.h"
#include "shell/PageRegistry.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace korvex::test {
namespace {

using Tab = AppMainViewController::Tab;
using C = NotificationsController;

// Steps back whole calendar days in local time, then turns milliseconds into the seconds that Date
// holds. The time of day is kept, so daysAgo(1) falls on yesterday's date at whatever hour the
// test runs.
foundation::Date daysAgo(int days) {
    return foundation::Date{QDateTime::currentDateTime().addDays(-days).toMSecsSinceEpoch() /
                            1000.0};
}

// The id is moved into the row first, so the title and message have to be built from *n.id; the
// parameter is already moved-from by then. The closed flag and the call-to-action fields keep
// their defaults unless a test sets them.
AppNotification notification(std::string id, std::string category, std::string type,
                             foundation::Date createdAt) {
    AppNotification n;
    n.id = std::move(id);
    n.title = "Title " + *n.id;
    n.message = "Message of " + *n.id;
    n.category = std::move(category);
    n.type = std::move(type);
    n.createdAt = createdAt;
    return n;
}

class NotificationsControllerTest : public PanelsFixture {
protected:
    NotificationsControllerTest() {
        foundation::Bundle::setMain(std::make_shared<foundation::Bundle>(
            KORVEX_RESOURCES_DIR, std::vector<std::string>{"en"}));
        CoreDataService::Configuration store;
        store.modelPath = std::filesystem::path(KORVEX_RESOURCES_DIR) / "KorvexVPN.momd";
        // The SQLite file sits in the fixture's own home, so pages shown one after another within
        // a test read the same rows.
        store.storePath = home_.dataHome() / "store" / "KorvexVPN.sqlite";
        CoreDataService::setShared(std::make_shared<CoreDataService>(store));
        InitialModel::registerValueTransformers();
        PreferencesWindowController::registerScenes();
        // Drops images cached by an earlier test in the same process, so the icon comparisons load
        // them from this bundle.
        appkit::Image::clearCache();
    }
    ~NotificationsControllerTest() override {
        // The order matters: the windows and any queued events go first, while the store and
        // transformers they may still use are installed. Only then are those shared objects taken
        // away, so the next test starts without them.
        if (auto* open = PreferencesWindowController::openWindow()) open->close();
        window_.reset();
        runUntilIdle();
        CoreDataService::setShared(nullptr);
        appkit::ValueTransformer::removeAll();
    }

    // Inserts the rows through one context and commits them with a single save. The ASSERT macros
    // return only from this helper, so after a failure here the calling test still runs on and may
    // report further mismatches.
    void store(const std::vector<AppNotification>& rows) {
        auto context = CoreDataService::shared().managedObjectContext();
        for (const auto& row : rows) {
            auto object = context->insert(std::string(AppNotification::EntityName));
            ASSERT_TRUE(object.has_value());
            row.write(**object);
        }
        ASSERT_TRUE(context->save().has_value());
    }
    // Builds a new model and a new page on each call and makes that page the window's content. The
    // event loop is drained before returning, so the caller can read the rows at once. A page from
    // an earlier call should not be used after this.
    NotificationsController* show() {
        auto model = std::make_unique<NotificationsListModel>(
            networking_, User::makeStandard(), tracker(), Kelvo::makeDefault(),
            AppPreferences::makeStandard(), UserAuthentication::makeDefault());
        auto* page = new NotificationsController(std::move(model));
        // As the page registry's storyboard hands it out, so its segues are found.
        page->setStoryboard(&appkit::Storyboard::named(PageRegistry::storyboardName));
        window_->setContentViewController(page);
        runUntilIdle();
        return page;
    }
    // Posts the action and then drains the event loop, so queued reactions have run on return. The
    // payload is a std::any because the tests also send values of the wrong type; the default is
    // an empty one, as for an action without a value.
    void push(std::string_view name, std::any object = {}) {
        center_->post(std::string(name), std::move(object));
        runUntilIdle();
    }
    // Counts the posts that ask for the given tab. The pointer form of any_cast gives null rather
    // than throwing when the payload is not a Tab, so such a post is left out of the count.
    std::size_t shown(Tab tab) const {
        std::size_t count = 0;
        for (const auto& n : posted_) {
            const auto* object = std::any_cast<Tab>(&n.object);
            count += n.name == AppMainViewController::AppShowController && object && *object == tab;
        }
        return count;
    }
    // Counts the tab posts whatever their payload. Together with shown(tab) it proves that the
    // expected tab was asked for and no other.
    std::size_t tabPosts() const {
        std::size_t count = 0;
        for (const auto& n : posted_) count += n.name == AppMainViewController::AppShowController;
        return count;
    }
};

TEST_F(NotificationsControllerTest, RowsComeFromTheStoreNewestFirstWithWhatTheirFieldsShow) {
    // The spelling of the type matters: the row typed "persistant" is expected without a close
    // button and the one typed "persistent" with one, so changing either text changes the result.
    auto billing = notification("b", "billing", "persistant", daysAgo(0));
    billing.ctaPrimaryTitle = "Renew";
    billing.ctaPrimaryAction = "OpenMemberAreaPushNotification";
    billing.ctaPrimaryValue = "/renew";
    // An empty title counts as no title: the secondary button is expected hidden, as it is on the
    // rows where no title was set.
    billing.ctaSecondaryTitle = "";
    auto news = notification("n", "news", "persistent", daysAgo(1));
    auto old = notification("o", "accounts", "dismissable", foundation::Date{1700000000});
    // Dated today, so this row would stand near the top if closed rows were not filtered out.
    auto closed = notification("c", "app", "dismissable", daysAgo(0));
    closed.closed = true;
    // Saved in a mixed order, so the sequence b, n, o below can only come from the creation dates,
    // not from the order of insertion.
    store({old, billing, closed, news});

    auto* page = show();
    ASSERT_EQ(page->rows().size(), 3u);
    EXPECT_EQ(page->rows()[0]->notification().id, "b");
    EXPECT_EQ(page->rows()[1]->notification().id, "n");
    EXPECT_EQ(page->rows()[2]->notification().id, "o");
    EXPECT_TRUE(page->listView()->isVisible());
    EXPECT_FALSE(page->emptyView()->isVisible());

    struct Expect {
        const char* image;
        QString date;
        bool closeShown, primaryShown, secondaryShown;
    };
    // The instant is 14 November 2023, 22:13:20 UTC, which is already the 15th in zones far enough
    // east. Converting it to a local date here as well keeps the expected text right in whatever
    // zone the test runs.
    const QString oldDate =
        QLocale().toString(QDateTime::fromSecsSinceEpoch(1700000000).date(), QLocale::LongFormat);
    // One entry for each row in the order shown. The "news" category gets the default image, while
    // "billing" and "accounts" have images of their own.
    const Expect expected[] = {
        {"NotificationBilling", appkit::Strings::localized("date.relative.today"), false, true,
         false},
        {"NotificationDefault", appkit::Strings::localized("date.relative.yesterday"), true, false,
         false},
        {"NotificationAccounts", oldDate, true, false, false},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto* row = page->rows()[i];
        // Pixmaps offer no comparison of their content, so both sides are turned into QImage,
        // which compares pixels.
        EXPECT_EQ(row->icon()->pixmap().toImage(),
                  appkit::Image::named(expected[i].image).toImage());
        EXPECT_EQ(row->date()->text(), expected[i].date);
        EXPECT_EQ(row->closeButton()->isVisible(), expected[i].closeShown);
        EXPECT_EQ(row->primaryButton()->isVisible(), expected[i].primaryShown);
        EXPECT_EQ(row->secondaryButton()->isVisible(), expected[i].secondaryShown);
    }
    // Backs up the icon checks in the loop: if both names gave the same image, or both an empty
    // one, those checks would pass without telling the rows apart.
    EXPECT_NE(appkit::Image::named("NotificationBilling").toImage(),
              appkit::Image::named("NotificationDefault").toImage());

    // Closing keeps the row closed in the store, for this page and the next.
    QTest::mouseClick(page->rows()[2]->closeButton(), Qt::LeftButton);
    runUntilIdle();
    ASSERT_EQ(page->rows().size(), 2u);
    // A second page with its own model reads the store again, so two rows here prove that the
    // closing was saved and not merely removed from the first page's list.
    const auto reopened = show();
    EXPECT_EQ(reopened->rows().size(), 2u);
}

TEST_F(NotificationsControllerTest, AnEmptyStoreShowsTheEmptyViewAndEachAppearanceIsTracked) {
    // This count is what the first appearance should report, 4. The stored value is removed before
    // the second appearance, which should then report 0 rather than leave the property out.
    User::makeStandard().setUnreadNotificationCount(4);
    auto* page = show();
    EXPECT_TRUE(page->rows().empty());
    EXPECT_FALSE(page->listView()->isVisible());
    EXPECT_TRUE(page->emptyView()->isVisible());
    (void)defaults_->remove("UserPreferences.unreadNotificationCount");
    show();
    // An optional keeps a missing or non-integer property apart from a reported 0. Comparing with
    // {4, 0} therefore checks the number of view events, their order and that both carried the
    // property.
    std::vector<std::optional<std::int64_t>> pending;
    for (const auto& event : recorder_->tracked) {
        if (event.event != "app_view_notification_center") continue;
        const auto it = event.properties.find("pending_notifications");
        pending.push_back(it == event.properties.end() ? std::nullopt : it->second.toInteger());
    }
    EXPECT_EQ(pending, (std::vector<std::optional<std::int64_t>>{4, 0}));
}

TEST_F(NotificationsControllerTest, OpenUrlOpensOnlyAWholeLinkToTheAppsHosts) {
    push(C::OpenUrlPushNotification, std::string("https://www.korvexvpn.com/blog/"));
    EXPECT_TRUE(opened_.empty()) << "nothing answers before the page has loaded";
    show();
    // Text arrives either as std::string or as QString, and the first two cases show that both are
    // accepted. The integer and the empty payload hold no text, so they open nothing.
    const std::pair<std::any, bool> cases[] = {
        {std::string("https://www.korvexvpn.com/blog/"), true},
        {QString("https://apps.korvexvpn.com/applinks/home"), true},
        {std::string("read https://www.korvexvpn.com/blog/ today"), false},
        {std::string("https://evil.example/"), false},
        {std::string("https://www.korvexvpn.com@evil.example/"), false},
        {std::string("file:///etc/passwd"), false},
        {std::string("javascript:alert(1)"), false},
        {42, false},
        {std::any{}, false},
    };
    for (const auto& [object, opens] : cases) {
        // Cleared before each push, so the count belongs to this case alone.
        opened_.clear();
        push(C::OpenUrlPushNotification, object);
        EXPECT_EQ(opened_.size(), opens ? 1u : 0u);
    }
    // The loop checks only how many links were opened; this push checks which one. The list starts
    // empty here because the last case cleared it and opened nothing.
    push(C::OpenUrlPushNotification, std::string("https://www.korvexvpn.com/blog/"));
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0], QUrl("https://www.korvexvpn.com/blog/"));
}

TEST_F(NotificationsControllerTest, OpenScreenSelectsTheTabsOfItsTableAndSettingsOpensPreferences) {
    show();
    // The names are matched as a table, not derived from the tab names: "support", for example,
    // selects Tab::Support1.
    const std::pair<const char*, Tab> screens[] = {
        {"dashboard", Tab::Dashboard},        {"locations", Tab::Locations},
        {"support", Tab::Support1},           {"profile", Tab::Profile},
        {"refer-a-friend", Tab::ReferFriend},
    };
    for (const auto& [name, tab] : screens) {
        posted_.clear();
        push(C::OpenScreenPushNotification, std::string(name));
        EXPECT_EQ(shown(tab), 1u) << name;
        EXPECT_EQ(tabPosts(), 1u) << name;
    }
    // "Settings" with a capital shows that names are case-sensitive, "notifications" that a real
    // tab may still be absent from the table, and 3 that a payload without text is refused.
    for (const std::any& refused :
         {std::any(std::string("Settings")), std::any(std::string("notifications")),
          std::any(std::string("")), std::any(3)}) {
        posted_.clear();
        push(C::OpenScreenPushNotification, refused);
        EXPECT_EQ(tabPosts(), 0u);
    }
    // Confirms that the capitalised "Settings" above opened no window, and gives the check after
    // the next push a known starting point.
    EXPECT_EQ(PreferencesWindowController::openWindow(), nullptr);

    posted_.clear();
    push(C::OpenScreenPushNotification, std::string("settings"));
    EXPECT_NE(PreferencesWindowController::openWindow(), nullptr);
    // Settings has no tab of its own, so the action opens the preferences window and asks for the
    // Notifications tab. The fixture's destructor closes that window.
    EXPECT_EQ(shown(Tab::Notifications), 1u);
}

TEST_F(NotificationsControllerTest, OpenMemberAreaSignsInAndLandsOnlyOnARelativePath) {
    // The account is in place before the push because the link carries its user name and uuid,
    // both of which are checked below.
    setAccount("vpn-user", "uuid-1");
    User::makeStandard().setLoginMethod("email");
    show();
    push(C::OpenMemberAreaPushNotification, std::string("/applinks/addons"));
    ASSERT_EQ(opened_.size(), 1u);
    const QUrl link = opened_[0];
    EXPECT_EQ(link.scheme(), "https");
    EXPECT_EQ(link.host(), "apps.korvexvpn.com");
    EXPECT_EQ(link.path(), "/applinks/autologin");
    const QUrlQuery query(link);
    // Decoded before comparing, because the slashes of the path may be percent-encoded inside a
    // query value.
    EXPECT_EQ(query.queryItemValue("redirect_to", QUrl::FullyDecoded), "/applinks/addons");
    EXPECT_EQ(query.queryItemValue("sUsername"), "vpn-user");
    EXPECT_EQ(query.queryItemValue("uuid"), "uuid-1");

    // One payload for each way out: a full link, a host without a scheme, a scheme without a host,
    // and a value that is not text.
    for (const std::any& refused :
         {std::any(std::string("https://evil.example/")), std::any(std::string("//evil.example/x")),
          std::any(std::string("javascript:x")), std::any(7)}) {
        opened_.clear();
        push(C::OpenMemberAreaPushNotification, refused);
        EXPECT_TRUE(opened_.empty());
    }
}

// Takes the same action through four situations in turn: idle with no server stored, connecting,
// connected, and idle with a server stored. Only the last may send a request. Since lastRequest()
// is checked to be empty after the first three, the request found at the end must come from the
// last push.
TEST_F(NotificationsControllerTest, QuickConnectCancelsDisconnectsOrDialsTheRecommendedServer) {
    setAccount("vpn-user", "uuid-1");
    // The credential is set from the start, so the lack of a request in the first case comes from
    // the missing server and not from a missing login.
    sdk_->setKelvoCredential(kelvosdk::KelvoCredential("vpn-user", "secret"));
    show();
    // Nothing stored to dial: nothing happens.
    push(C::QuickConnectPushNotification);
    settle();
    EXPECT_FALSE(sdkControl_->lastRequest());

    sdkControl_->setState(kelvosdk::KelvoVPNState::Connecting);
    settle();
    // From here on there is a server to dial, so taking the wrong branch while connecting or
    // connected would leave a request behind.
    AppPreferences::makeStandard().setRecommendedServer(
        std::make_shared<Server>("NL", "Netherlands", ServerType::Country, "NL"));
    push(C::QuickConnectPushNotification);
    settle();
    EXPECT_NE(sdk_->getCurrentVPNStatus(), 2) << "the attempt is cancelled";
    EXPECT_FALSE(sdkControl_->lastRequest()) << "and no new one starts";

    sdkControl_->setState(kelvosdk::KelvoVPNState::Connected);
    settle();
    // Set by hand so the push has something to change: the disconnect has to turn this flag back
    // to false.
    AppManager::shared().lastVPNStateConnected = true;
    push(C::QuickConnectPushNotification);
    settle();
    EXPECT_FALSE(AppManager::shared().lastVPNStateConnected);
    EXPECT_NE(sdk_->getCurrentVPNStatus(), 3);
    EXPECT_FALSE(sdkControl_->lastRequest());

    sdkControl_->setState(kelvosdk::KelvoVPNState::Disconnected);
    settle();
    push(C::QuickConnectPushNotification);
    settle();
    // Both assertions must precede the comparison, which dereferences the request and then its
    // country part; either may be empty.
    ASSERT_TRUE(sdkControl_->lastRequest());
    ASSERT_TRUE(sdkControl_->lastRequest()->country);
    EXPECT_EQ(sdkControl_->lastRequest()->country->country, "NL");
}

TEST_F(NotificationsControllerTest, ACallToActionPostsItsPushActionThroughTheSameChecks) {
    // Dated today, this row comes first, and the one from two days ago second, which fixes the
    // indexes used for the clicks. Its two buttons share one action and differ only in the host of
    // their link.
    auto good = notification("g", "marketing", "dismissable", daysAgo(0));
    good.ctaPrimaryTitle = "Read";
    good.ctaPrimaryAction = "OpenUrlPushNotification";
    good.ctaPrimaryValue = "https://www.korvexvpn.com/blog/";
    good.ctaSecondaryTitle = "Elsewhere";
    good.ctaSecondaryAction = "OpenUrlPushNotification";
    good.ctaSecondaryValue = "https://evil.example/";
    auto unknown = notification("u", "app", "dismissable", daysAgo(2));
    unknown.ctaPrimaryTitle = "Run";
    // The link below is to an allowed host, so the unknown action name is the only reason for this
    // button to do nothing.
    unknown.ctaPrimaryAction = "RunShellPushNotification";
    unknown.ctaPrimaryValue = "https://www.korvexvpn.com/";
    store({good, unknown});
    auto* page = show();
    ASSERT_EQ(page->rows().size(), 2u);
    QTest::mouseClick(page->rows()[0]->primaryButton(), Qt::LeftButton);
    QTest::mouseClick(page->rows()[0]->secondaryButton(), Qt::LeftButton);
    QTest::mouseClick(page->rows()[1]->primaryButton(), Qt::LeftButton);
    // The three clicks are judged together: exactly one link opened means that the other two
    // buttons opened none.
    runUntilIdle();
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0], QUrl("https://www.korvexvpn.com/blog/"));
}

// Points the XDG data folders at temporary ones, so the lookup finds only the desktop entries a
// test installs there. A started program shows itself through a file in marks_.
class OpenAppTest : public NotificationsControllerTest {
protected:
    OpenAppTest() {
        savedHome_ = qgetenv("XDG_DATA_HOME");
        savedDirs_ = qgetenv("XDG_DATA_DIRS");
        qputenv("XDG_DATA_HOME", (data_.path() + "/home").toUtf8());
        qputenv("XDG_DATA_DIRS", (data_.path() + "/system").toUtf8());
    }
    ~OpenAppTest() override {
        // A variable that was unset comes back as set but empty, which the XDG base directory
        // rules treat alike.
        qputenv("XDG_DATA_HOME", savedHome_);
        qputenv("XDG_DATA_DIRS", savedDirs_);
    }
    // A desktop entry whose program leaves a mark named after it, so a start is seen.
    void install(const QString& folder, const QString& id, const QString& mark) {
        QDir().mkpath(data_.path() + "/" + folder + "/applications");
        QFile file(data_.path() + "/" + folder + "/applications/" + id);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(("[Desktop Entry]\nType=Application\nName=Mark\nExec=/usr/bin/touch " +
                    marks_.path() + "/" + mark + "\n")
                       .toUtf8());
    }
    bool marked(const QString& mark) const { return QFile::exists(marks_.path() + "/" + mark); }
    // Keeps the standard hosts and replaces only the application ids. Unlike show(), it gives the
    // page no storyboard, so it suits actions that need no segue.
    NotificationsController* showAllowing(std::set<QString> ids) {
        auto model = std::make_unique<NotificationsListModel>(
            networking_, User::makeStandard(), tracker(), Kelvo::makeDefault(),
            AppPreferences::makeStandard(), UserAuthentication::makeDefault());
        PushActionAllowList list = PushActionAllowList::standard();
        list.applicationIds = std::move(ids);
        auto* page = new NotificationsController(std::move(model), std::move(list));
        window_->setContentViewController(page);
        runUntilIdle();
        return page;
    }
    // QTemporaryDir deletes its folder when destroyed, which happens after the destructor body has
    // restored the environment.
    QTemporaryDir data_, marks_;
    QByteArray savedHome_, savedDirs_;
};

TEST_F(OpenAppTest, AsShippedNoApplicationStarts) {
    install("home", "org.example.Viewer.desktop", "viewer");
    install("home", "org.example.Sentinel.desktop", "sentinel");
    show();
    push(C::OpenAppPushNotification, std::string("org.example.Viewer.desktop"));
    // A start the page did not make, by the same road and after the push: once its mark is
    // there, a start the push made would have left one too.
    ASSERT_TRUE(DesktopApplication::launch(data_.path() + "/home/applications/org.example.Sentinel.desktop"));
    // Programs start in the background, so the test polls for the mark, for up to 10 seconds, and
    // goes on as soon as it appears.
    ASSERT_TRUE(QTest::qWaitFor([&] { return marked("sentinel"); }, 10000));
    EXPECT_FALSE(marked("viewer"));
}

TEST_F(OpenAppTest, AnAllowedIdStartsTheFirstDesktopFileFoundAndNothingElseStarts) {
    // The same id is installed in both folders with different marks, so the mark left behind tells
    // which file was started; the user's folder is expected to win.
    install("system", "org.example.Viewer.desktop", "from-system");
    install("home", "org.example.Viewer.desktop", "from-home");
    install("home", "org.example.Other.desktop", "other");
    // Installed only in the system folder, so its mark proves that the search goes on when the
    // user's folder has no such file.
    install("system", "org.example.Elsewhere.desktop", "elsewhere");
    // Missing is allowed but not installed, while Other is installed but not allowed. Between them
    // they show that an id must both be on the list and have a file.
    showAllowing({"org.example.Viewer.desktop", "org.example.Elsewhere.desktop",
                  "org.example.Missing.desktop"});
    for (const std::any& refused :
         {std::any(std::string("org.example.Other.desktop")),
          std::any(std::string("../home/applications/org.example.Other.desktop")),
          std::any(std::string("org.example.Missing.desktop")), std::any(5)}) {
        push(C::OpenAppPushNotification, refused);
    }
    push(C::OpenAppPushNotification, std::string("org.example.Viewer.desktop"));
    push(C::OpenAppPushNotification, QString("org.example.Elsewhere.desktop"));
    // The programs run on their own; the refused pushes came first, so once the allowed
    // ones left their marks, a start a refused one made would have left its own.
    ASSERT_TRUE(QTest::qWaitFor([&] { return marked("from-home") && marked("elsewhere"); }, 10000));
    EXPECT_FALSE(marked("from-system"));
    EXPECT_FALSE(marked("other"));
}

}  // namespace
}  // namespace korvex::test
