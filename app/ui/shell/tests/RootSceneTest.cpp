/*
 * Drives the root scene by hand and checks which page it ends on and which alert it shows.
 * Statuses go straight to the view controller and notifications go through the fixture's center,
 * so no real update check or sign-in takes place. Each step is followed by running the event loop
 * and moving the manual clock, because pages and sheets are read only once the scene has settled.
 * The splash and data-store tests build their own windows, as they depend on what happens before
 * or while the root scene appears.
 */
#include "ShellFixture.h"

#include "appkit/Alert.h"
#include "appkit/Storyboard.h"
#include "appkit/Strings.h"
#include "appkit/Window.h"
#include "appkit/testing/SheetProbe.h"
#include "foundation/AppPreferences.h"
#include "foundation/BundleConfiguration.h"
#include "foundation/PreservedPreferences.h"
#include "foundation/User.h"
#include "shell/InitialViewController.h"
#include "shell/MainWindowController.h"
#include "shell/SplashViewController.h"

#include <memory>

namespace korvex::test {
namespace {

using Kind = InitialModel::Status::Kind;
using Status = InitialModel::Status;

// Holds a shown window with the root scene in it. The base constructor runs first, so the default
// stores and the notification center are in place before the model is built.
class RootSceneTest : public ShellFixture {
protected:
    RootSceneTest() {
        auto model = std::make_unique<InitialModel>(AppPreferences::makeStandard(), User::makeStandard(),
                                                    PreservedPreferences::makeStandard(), InitialModel::Engine{});
        // A plain pointer that this class never deletes. It is used only while windowController_
        // is alive.
        scene_ = new InitialViewController(std::move(model));
        windowController_ = std::make_unique<MainWindowController>();
        windowController_->setContentViewController(scene_);
        windowController_->showWindow();
        runUntilIdle();
    }
    ~RootSceneTest() override {
        // Reset here, not left to member destruction, so that the event loop can still run what
        // closing the window queued while the fixture's shared stores are installed.
        windowController_.reset();
        runUntilIdle();
    }
    void handle(const Status& status) {
        scene_->didChangeStatus(status);
        runUntilIdle();
        advance(1.0);
    }
    // Returns an empty string both when no sheet is up and when the sheet has no alert behind it,
    // so an empty title alone does not tell the two apart.
    QString sheetTitle() {
        appkit::Window* sheet = appkit::testing::sheetOn(windowController_->window());
        appkit::Alert* alert = sheet ? appkit::Alert::forWindow(sheet) : nullptr;
        return alert ? alert->messageText() : QString();
    }
    void endSheet() {
        if (auto* sheet = windowController_->window()->attachedSheet()) windowController_->window()->endSheet(sheet);
        runUntilIdle();
    }
    // The page index doubles as the child index, so the children must stay in the same order as
    // the tabs.
    appkit::ViewController& updatePage() { return *scene_->childViewControllers()[InitialViewController::update]; }

    InitialViewController* scene_ = nullptr;
    std::unique_ptr<MainWindowController> windowController_;
};

TEST_F(RootSceneTest, StatusesSelectTheTopLevelPage) {
    struct Case {
        const char* name;
        Status status;
        bool showDashboard;
        int from;
        int to;
    };
    // The first three rows start on a page other than the expected one, so a scene that ignored
    // the status would fail. The last row starts on page 2 and stays there, although the same
    // status moves page 1 to page 0 in the row before.
    const Case cases[] = {
        {"signed in with dashboard", Status{Kind::LoggedIn}, true, 0, 1},
        {"signed in without dashboard", Status{Kind::LoggedIn}, false, 1, 0},
        {"signed out", Status{Kind::LoggedOut}, true, 1, 0},
        {"update page keeps", Status{Kind::LoggedOut}, true, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Posted before the start page is chosen, so that a page change it might cause cannot
        // disturb the row's starting point.
        center_->post("ShowDashboard", c.showDashboard);
        scene_->setSelectedTabViewItemIndex(c.from);
        advance(1.0);
        handle(c.status);
        EXPECT_EQ(scene_->selectedTabViewItemIndex(), c.to);
    }
}

TEST_F(RootSceneTest, AnOptionalUpdateFillsTheUpdatePageAndShowsItWhenChecksAreOn) {
    struct Case {
        bool automatic, manual;
        int to;
    };
    // With both flags off the page stays at 0, but the update page's properties are still expected
    // to be filled in. Either flag alone is enough to move to page 2.
    for (const Case c : {Case{false, false, 0}, Case{true, false, 2}, Case{false, true, 2}}) {
        SCOPED_TRACE(std::to_string(c.automatic) + std::to_string(c.manual));
        auto preserved = PreservedPreferences::makeStandard();
        preserved.setAutomaticallyCheckForUpdate(c.automatic);
        preserved.setManuallyCheckForUpdate(c.manual);
        scene_->setSelectedTabViewItemIndex(0);
        advance(1.0);
        handle(Status{Kind::UpdateAvailable, "2.0", "https://notes"});
        EXPECT_EQ(scene_->selectedTabViewItemIndex(), c.to);
        EXPECT_EQ(updatePage().property("availableVersion").toString(), "2.0");
        EXPECT_EQ(updatePage().property("releaseNote").toString(), "https://notes");
        EXPECT_FALSE(updatePage().property("forceUpdate").toBool());
    }
    // The last row left the update page showing, and a 3.0 offer that arrives now must not replace
    // the 2.0 already on it.
    handle(Status{Kind::UpdateAvailable, "3.0", "https://other"});
    EXPECT_EQ(updatePage().property("availableVersion").toString(), "2.0");
}

TEST_F(RootSceneTest, AnOfferedVersionShowsTheUpdatePageForcedOnlyWhileTheStoredRecordRequiresIt) {
    const std::string installed = BundleConfiguration::shortVersion().value_or("1.0.0");
    struct Case {
        const char* name;
        std::string forcedTill;
        bool forced;
    };
    // Both rows send the same ForceUpdateAvailable status, so only the stored record decides
    // forceUpdate. The limit is inclusive: a record forced till exactly the installed version
    // still forces, while one forced till 0.0.1 does not.
    const Case cases[] = {{"required till the installed version", installed, true},
                          {"required till an older version", "0.0.1", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateAvailable record;
        record.availableVersion = "99.0";
        record.forcedTillVersion = c.forcedTill;
        record.releaseNoteURL = "https://notes";
        AppPreferences::makeStandard().setUpdateAvailable(record);
        scene_->setSelectedTabViewItemIndex(InitialViewController::signedIn);
        advance(1.0);
        handle(Status{Kind::ForceUpdateAvailable, "99.0", "https://notes"});
        EXPECT_EQ(scene_->selectedTabViewItemIndex(), InitialViewController::update);
        EXPECT_EQ(updatePage().property("availableVersion").toString(), "99.0");
        EXPECT_EQ(updatePage().property("forceUpdate").toBool(), c.forced);
    }
}

TEST_F(RootSceneTest, UpToDateClearsTheManualCheckAndSaysSo) {
    PreservedPreferences::makeStandard().setManuallyCheckForUpdate(true);
    handle(Status{Kind::AppUptoDate});
    EXPECT_FALSE(PreservedPreferences::makeStandard().manuallyCheckForUpdate());
    EXPECT_FALSE(sheetTitle().isEmpty());
    // The first alert has to go before the next status, or the second title check could be reading
    // the old sheet.
    endSheet();
    handle(Status{Kind::ForceUpdateAvailableAndConnected});
    EXPECT_FALSE(sheetTitle().isEmpty());
}

TEST_F(RootSceneTest, RemindMeLaterReturnsToTheSignedInOrSignInPage) {
    for (const bool loggedIn : {false, true}) {
        SCOPED_TRACE(loggedIn);
        User::makeStandard().setLoggedIn(loggedIn);
        scene_->setSelectedTabViewItemIndex(2);
        advance(1.0);
        center_->post("RemindMeLaterClicked");
        runUntilIdle();
        advance(1.0);
        EXPECT_EQ(scene_->selectedTabViewItemIndex(), loggedIn ? 1 : 0);
    }
}

class SplashTest : public ShellFixture {};

TEST_F(SplashTest, TheSplashHandsTheWindowToTheRootSceneAfterThreeSeconds) {
    appkit::Storyboard board("SplashTest");
    board.registerController("Splash", [] { return new SplashViewController; });
    // A bare controller under the root identifier is enough to see the hand-over, without building
    // an InitialModel.
    board.registerController(SplashViewController::rootSceneIdentifier, [] { return new appkit::ViewController; });
    MainWindowController windowController;
    // Starts from a size of its own, so the later size check shows that the window was really
    // resized.
    windowController.window()->setContentSize({800, 800});
    windowController.setContentViewController(board.instantiateController("Splash"));
    windowController.showWindow();
    runUntilIdle();
    EXPECT_EQ(windowController.window()->contentSize(), MainWindowController::contentSize);
    // Checks both sides of the limit: at 2.99 seconds the splash is still there, and the next 0.01
    // makes three.
    advance(2.99);
    EXPECT_EQ(windowController.window()->contentViewController()->identifier(), "Splash");
    advance(0.01);
    runUntilIdle();
    EXPECT_EQ(windowController.window()->contentViewController()->identifier(),
              SplashViewController::rootSceneIdentifier);
}

// Does not build on RootSceneTest, whose constructor would show a scene before the versions and
// the login could be set.
class DataStoreUpgradeTest : public ShellFixture {};

TEST_F(DataStoreUpgradeTest, AnOlderDataStoreSignsOutAndSaysSoWhenTheRootSceneAppears) {
    struct Case {
        const char* name;
        std::int64_t stored;
        bool upgraded;
    };
    // The bundle is at version 3 in both rows. A stored 2 is older, so the user is signed out with
    // an alert; a stored 3 matches, so login and page stay as they were.
    for (const Case c : {Case{"older store", 2, true}, Case{"current store", 3, false}}) {
        SCOPED_TRACE(c.name);
        installDataStoreVersion(3);
        AppPreferences::makeStandard().setDataStoreVersion(c.stored);
        User::makeStandard().setLoggedIn(true);
        auto model = std::make_unique<InitialModel>(AppPreferences::makeStandard(), User::makeStandard(),
                                                    PreservedPreferences::makeStandard(), InitialModel::Engine{});
        auto* scene = new InitialViewController(std::move(model));
        MainWindowController windowController;
        windowController.setContentViewController(scene);
        windowController.showWindow();
        runUntilIdle();
        advance(1.0);
        appkit::Window* sheet = appkit::testing::sheetOn(windowController.window());
        appkit::Alert* alert = sheet ? appkit::Alert::forWindow(sheet) : nullptr;
        const QString title = alert ? alert->messageText() : QString();
        EXPECT_EQ(title, c.upgraded ? appkit::Strings::localized("data.store.version.upgraded.alert.title") : QString());
        EXPECT_EQ(User::makeStandard().loggedIn(), !c.upgraded);
        EXPECT_EQ(scene->selectedTabViewItemIndex(), c.upgraded ? InitialViewController::signIn
                                                                : InitialViewController::signedIn);
        // Read from the raw defaults key, so it shows that the older row's 2 was really raised to
        // 3 in the store.
        EXPECT_EQ(defaults().integer("AppPreference.dataStoreVersion"), 3);
        if (sheet) windowController.window()->endSheet(sheet);
        runUntilIdle();
    }
}

}  // namespace
}  // namespace korvex::test
