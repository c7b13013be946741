/*
 * Drives the tab bar inside a shown main window, chiefly the add-on tab: when it is locked, when
 * it is hidden and what a click on it leads to. The fixture stores a signed-in, active user before
 * it builds the window, and replaces analytics and the URL opener with recorders, so a click can
 * be judged by the events and addresses it leaves behind. The tests change the stored user, then
 * post the password manager notification, show the window again or click the tab. Window changes
 * and sheets need settle() or runUntilIdle() before their result can be read.
 */
#include "ShellFixture.h"

#include "appkit/Alert.h"
#include "appkit/Strings.h"
#include "appkit/TabViewController.h"
#include "appkit/Window.h"
#include "appkit/Workspace.h"
#include "appkit/testing/SheetProbe.h"
#include "engine/KorvexVPNService.h"
#include "foundation/AppPreferences.h"
#include "foundation/EventTracking.h"
#include "foundation/PreservedPreferences.h"
#include "foundation/User.h"
#include "foundation/testing/RecordingTracking.h"
#include "shell/AppMainViewController.h"
#include "shell/DashboardViewController.h"
#include "shell/MainWindowController.h"
#include "shell/TabsModel.h"
#include "shell/TabsViewController.h"

#include <QPushButton>
#include <QUrlQuery>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvex::test {
namespace {

using Tab = AppMainViewController::Tab;

ActiveAddon addon(std::string slug) {
    ActiveAddon record;
    record.slug = std::move(slug);
    record.status = "active";
    return record;
}

class TabBarTest : public ShellFixture {
protected:
    // The recorder, the URL opener and the user's values are set before the controllers exist, so
    // that the tabs start from this state without a notification.
    TabBarTest() {
        KorvexVPNService::installAnalytics(recorder_);
        appkit::Workspace::shared().setURLOpener([this](const QUrl& url) {
            opened_.push_back(url);
            return true;
        });
        User user = User::makeStandard();
        user.setVpnUsername(std::string("vpnuser"));
        user.setLoggedIn(true);
        user.setPasswordManager(true);
        user.setStatus(User::Status::Active);
        main_ = new AppMainViewController;
        windowController_ = std::make_unique<MainWindowController>();
        windowController_->setContentViewController(main_);
        windowController_->showWindow();
        settle();
    }
    // The window goes first and its pending work runs while the hooks are still in place. The
    // opener captures this fixture, so it must be replaced before the fixture is gone.
    ~TabBarTest() override {
        windowController_.reset();
        runUntilIdle();
        appkit::Workspace::shared().setURLOpener({});
        KorvexVPNService::installAnalytics(nullptr);
    }

    TabsViewController& tabs() { return *main_->tabsController(); }
    appkit::Window* window() { return windowController_->window(); }
    // Drains pending work, then moves time just past the tab crossfade, so that a page change has
    // finished when the test looks at it.
    void settle() {
        runUntilIdle();
        advance(appkit::TabViewController::crossfadeDuration + 0.05);
    }
    void setAddons(const std::vector<ActiveAddon>& addons) { User::makeStandard().setActiveAddons(addons); }
    // Also empty for the add-on dialog, which is a sheet but not an alert; addonDialogShown()
    // detects that one by its object name.
    QString sheetTitle() {
        appkit::Window* sheet = appkit::testing::sheetOn(window());
        appkit::Alert* alert = sheet ? appkit::Alert::forWindow(sheet) : nullptr;
        return alert ? alert->messageText() : QString();
    }
    bool addonDialogShown() {
        appkit::Window* sheet = appkit::testing::sheetOn(window());
        return sheet && sheet->findChild<QWidget*>("addonDialog");
    }

    std::shared_ptr<RecordingTracking> recorder_ = std::make_shared<RecordingTracking>();
    std::vector<QUrl> opened_;
    AppMainViewController* main_ = nullptr;
    std::unique_ptr<MainWindowController> windowController_;
};

// Checks the rule twice for each case: on a model built afresh, and on the live tab bar after it
// is told of the change.
TEST_F(TabBarTest, TheAddonCountsOnlyForABusinessToConsumerAccountWithATresslySlug) {
    struct Case {
        const char* name;
        bool b2c;
        // When set, it is written as it stands and slugs is ignored. This puts values under the
        // key that the typed setter could not write.
        std::optional<foundation::Value> stored;  // raw value under the add-ons key
        std::vector<std::string> slugs;
        bool expected;
    };
    // The slug is matched as a part of the text and with its case: "pwm_tressly_b2c" counts,
    // "Tressly" does not. A stored value of the wrong shape reads as no add-ons and must not fail.
    const Case cases[] = {
        {"the add-on", true, std::nullopt, {"tressly"}, true},
        {"inside a longer slug, among others", true, std::nullopt, {"dedicated_ip", "pwm_tressly_b2c"}, true},
        {"other add-ons only", true, std::nullopt, {"dedicated_ip", "port_forwarding"}, false},
        {"another case is another slug", true, std::nullopt, {"Tressly"}, false},
        {"no add-ons", true, std::nullopt, {}, false},
        {"not a consumer account", false, std::nullopt, {"tressly"}, false},
        {"key holds a text", true, foundation::Value(std::string("tressly")), {}, false},
        {"key holds texts, not records", true, foundation::Value(foundation::Array{foundation::Value(std::string("tressly"))}),
         {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The key starts with the VPN username the fixture stored, so the setting belongs to that
        // account.
        ASSERT_TRUE(defaults().set("vpnuser.isB2C", c.b2c));
        if (c.stored) {
            ASSERT_TRUE(defaults().set("UserPreferences.activeAddons", *c.stored));
        } else {
            std::vector<ActiveAddon> addons;
            for (const auto& slug : c.slugs) addons.push_back(addon(slug));
            setAddons(addons);
        }
        const TabsModel model(User::makeStandard(), KorvexVPNService::makeEventTracker(),
                              PreservedPreferences::makeStandard());
        EXPECT_EQ(model.hasTresslyAddon(), c.expected);
        // The tab bar already exists and works out its lock again on this notification; the lock
        // is the exact opposite of having the add-on.
        center_->post("UserPreferences.PasswordManagerUpdate");
        runUntilIdle();
        EXPECT_EQ(tabs().isTresslyLocked(), !c.expected);
    }
}

TEST_F(TabBarTest, TheAddonTabFollowsThePasswordManagerSetting) {
    EXPECT_FALSE(tabs().hideTresslyAddon());
    EXPECT_TRUE(tabs().tresslyTab()->isVisible());
    // The add-on is granted at the same time to show that the setting alone hides the tab: it is
    // unlocked and still not visible.
    User::makeStandard().setPasswordManager(false);
    setAddons({addon("tressly")});
    center_->post("UserPreferences.PasswordManagerUpdate");
    runUntilIdle();
    EXPECT_TRUE(tabs().hideTresslyAddon()) << "hidden whatever the add-ons are";
    EXPECT_FALSE(tabs().tresslyTab()->isVisible());
    EXPECT_FALSE(tabs().isTresslyLocked());

    User::makeStandard().setPasswordManager(true);
    setAddons({});
    // No notification is posted for this second change, so the new state can only come from hiding
    // and showing the window.
    windowController_->window()->hide();
    runUntilIdle();
    windowController_->showWindow();
    runUntilIdle();
    EXPECT_FALSE(tabs().hideTresslyAddon()) << "recomputed when the tab bar appears again";
    EXPECT_TRUE(tabs().isTresslyLocked());
}

TEST_F(TabBarTest, AClickOnTheAddonTabOpensTheWebAppOrOffersTheAddonAndNeverSelectsAPage) {
    struct Case {
        const char* name;
        bool hasAddon;
        User::Status status;
        // On the alerts it is the button's index. For the add-on dialog 0 stands for its get
        // button and 1 for cancel, which are then found by their titles.
        int answer;  // the button pressed on the sheet
        QString sheet;
        bool dialog;
        std::vector<std::string> events;
        // Null means that nothing may be opened.
        const char* openedPath;
    };
    const QString expired = appkit::Strings::localized("user.expire.popup.title");
    const QString webApp = appkit::Strings::localized("tressly.web.app.title");
    // The events are listed in order. In "offer, get" the details event comes when the dialog
    // appears and the click event only after the answer. An expired user without the add-on gets
    // the expiry alert in place of the offer, and no add-on event.
    const Case cases[] = {
        {"add-on active, open", true, User::Status::Active, 0, webApp, false, {"app_click_addon"}, "/applinks/pwm-webapp"},
        {"add-on active, cancel", true, User::Status::Active, 1, webApp, false, {"app_click_addon"}, nullptr},
        {"expired without the add-on", false, User::Status::Expired, 1, expired, false, {"app_expiry_popup_shown"},
         nullptr},
        {"offer, get", false, User::Status::Active, 0, {}, true, {"app_click_addon_details", "app_click_addon"},
         "/applinks/addons"},
        {"offer, cancel", false, User::Status::Active, 1, {}, true, {"app_click_addon_details"}, nullptr},
    };
    // Starts from a known page, so that a click that wrongly changed the selection would show at
    // the end of each case.
    center_->post(std::string(AppMainViewController::AppShowController), Tab::Locations);
    settle();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setAddons(c.hasAddon ? std::vector<ActiveAddon>{addon("tressly")} : std::vector<ActiveAddon>{});
        User::makeStandard().setStatus(c.status);
        // Cleared after the set-up and just before the click, so that the counts below cover this
        // case alone.
        recorder_->tracked.clear();
        opened_.clear();
        posted_.clear();

        tabs().tresslyTab()->click();
        settle();
        EXPECT_EQ(sheetTitle(), c.sheet);
        EXPECT_EQ(addonDialogShown(), c.dialog);
        if (c.dialog) {
            EXPECT_EQ(recorder_->names(), std::vector<std::string>{"app_click_addon_details"}) << "before any answer";
            const char* button = c.answer == 0 ? "addon.dialog.get" : "addon.dialog.cancel";
            ASSERT_TRUE(appkit::testing::pressButton(window(), appkit::Strings::localized(button)));
        } else {
            ASSERT_TRUE(appkit::testing::pressAlertButton(window(), c.answer));
        }
        settle();

        EXPECT_EQ(recorder_->names(), c.events);
        // The prefix takes in both app_click_addon and app_click_addon_details, which carry the
        // same properties; the expiry event is passed over.
        for (std::size_t i = 0; i < recorder_->tracked.size(); ++i) {
            if (recorder_->tracked[i].event.starts_with("app_click_addon")) {
                EXPECT_EQ(recorder_->text(i, "addon"), "Tressly");
                EXPECT_EQ(recorder_->text(i, "selected_interface_screen"), "Dashboard");
                EXPECT_EQ(recorder_->text(i, "selected_interface"), c.hasAddon ? "addon-purchased" : "addon-not-purchased");
            }
        }
        if (c.openedPath) {
            ASSERT_EQ(opened_.size(), 1u);
            EXPECT_EQ(opened_[0].path(), c.openedPath);
            // The offer's address has to carry the VPN username; for the web app only the path is
            // checked.
            if (!c.hasAddon) {
                EXPECT_EQ(QUrlQuery(opened_[0]).queryItemValue("sUsername"), "vpnuser");
            }
        } else {
            EXPECT_TRUE(opened_.empty());
        }
        EXPECT_EQ(window()->attachedSheet(), nullptr);
        EXPECT_EQ(postedCount(std::string(AppMainViewController::OpenViewController)), 0u);
        // The selection is held in several places, the tab bar, the button's checked state and the
        // dashboard's page index, and a click on the add-on tab must leave them all on Locations.
        EXPECT_EQ(tabs().currentlySelectedTab(), tabs().button(Tab::Locations));
        EXPECT_TRUE(tabs().button(Tab::Locations)->isChecked());
        EXPECT_FALSE(tabs().tresslyTab()->isChecked());
        EXPECT_EQ(main_->dashboardController()->selectedTabViewItemIndex(), static_cast<int>(Tab::Locations));
    }
}

// The controller's view is loaded but never placed in a window, so there is nothing to attach a
// sheet to. The offer is still tracked, and the main window must not receive the sheet in its
// place.
TEST_F(TabBarTest, WithoutAWindowTheOfferIsCountedButNotShown) {
    TabsViewController detached;
    detached.view();
    detached.showAddonOffer();
    runUntilIdle();
    EXPECT_EQ(window()->attachedSheet(), nullptr);
    EXPECT_EQ(recorder_->names(), std::vector<std::string>{"app_click_addon_details"});
}

}  // namespace
}  // namespace korvex::test
