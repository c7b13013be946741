#pragma once

// The real main window (400 x 600 with its tab bar) with the dashboard installed, for the
// whole-window layout check: every page and sheet shown inside it, in the states the screens'
// own tests drive, and checked for what a user would see cut off and for text a user cannot
// read against what is drawn behind it. A screen joins with a *LayoutTest.cpp of its own in
// this folder, using this fixture. KORVEX_WINDOW_APPEARANCE=dark runs it all in the dark
// appearance.

#include <QGuiApplication>
#include <QPointer>

#include <cstdlib>
#include <functional>
#include <string_view>

#include "ContrastExemptions.h"
#include "DashboardFixture.h"
#include "api/AppManager.h"
#include "appkit/testing/LayoutCheck.h"
#include "dashboard/DashboardApp.h"
#include "dashboard/DashboardHomeController.h"
#include "foundation/AppPreferences.h"
#include "foundation/Bundle.h"
#include "foundation/CoreDataService.h"
#include "foundation/EventTracker.h"
#include "foundation/PreservedPreferences.h"
#include "foundation/User.h"
#include "kit/Alert.h"
#include "kit/Appearance.h"
#include "kit/NotificationBarController.h"
#include "panels/DashboardTopBar.h"
#include "shell/AppDelegate.h"
#include "shell/AppMainViewController.h"
#include "shell/MainWindowController.h"
#include "shell/SessionLogout.h"
#include "shell/TabsViewController.h"

namespace korvex::test {

using Tab = AppMainViewController::Tab;

inline ServerPointer location(const char* id, const char* name) {
    return std::make_shared<Server>(id, name, ServerType::Country, id);
}

inline AppError failure(std::optional<std::string> secondary) {
    AppError error;
    error.code = 7001;
    error.title = "Cannot Connect";
    error.message = "Unable to reach the server. Try another location or contact our support team for help.";
    error.action = "show-locations-screen";
    error.primaryCta = "Change Location";
    error.secondaryCta = std::move(secondary);
    return error;
}

class WholeWindowLayoutFixture : public DashboardFixture {
protected:
    WholeWindowLayoutFixture() {
        // Pages that read the local store read one in the test's folder, never the user's.
        CoreDataService::Configuration store;
        store.modelPath = std::filesystem::path(KORVEX_RESOURCES_DIR) / "KorvexVPN.momd";
        store.storePath = dir_ / "KorvexVPN.sqlite";
        store.localizedString = [](std::string_view key) { return foundation::Bundle::main().localizedString(key); };
        CoreDataService::setShared(std::make_shared<CoreDataService>(store));
        AppPreferences::makeStandard().setAppearance(dark() ? 2 : 1);
        Appearance::applyStored();
        // The app's own main window is the first window, which the sheets attach to.
        window_.reset();
        signIn();
        User::makeStandard().setIsUserNotMigratedToEmail(false);
        storeRecommended(location("NL", "Netherlands"));
        app_.reset(DashboardApp::install());
        app_->setParent(nullptr);
        main_ = std::make_unique<MainWindowController>();
        main_->setContentViewController(new AppMainViewController);
        main_->showWindow();
        settle();
        advance(1.0);
        settle();
    }
    ~WholeWindowLayoutFixture() override {
        endSheets();
        main_.reset();
        runUntilIdle();
        app_.reset();
        runUntilIdle();
        CoreDataService::setShared(nullptr);
    }

    static bool dark() {
        const char* appearance = std::getenv("KORVEX_WINDOW_APPEARANCE");
        return appearance && std::string_view(appearance) == "dark";
    }
    // Checked for cut-off views and unreadable text, and pictured when a folder is named.
    static void checkWindow(appkit::Window& window, const QString& scene) {
        auto faults = appkit::testing::layoutFaults(window);
        faults += appkit::testing::contrastFaults(window, scene, contrastExemptions());
        faults += appkit::testing::imageContrastFaults(window, scene, contrastExemptions());
        EXPECT_TRUE(faults.isEmpty()) << scene.toStdString() << (dark() ? " (dark)" : " (light)") << ":\n  "
                                      << faults.join("\n  ").toStdString();
        if (const char* folder = std::getenv("KORVEX_WINDOW_PICTURES"))
            appkit::testing::windowPicture(window).save(QString::fromUtf8(folder) + "/" + scene + ".png");
    }

    appkit::Window& window() { return *main_->window(); }
    AppMainViewController& appMain() { return *qobject_cast<AppMainViewController*>(window().contentViewController()); }
    DashboardHomeController& home() { return *appMain().findChild<DashboardHomeController*>(); }
    void endSheets() {
        while (auto* sheet = window().attachedSheet()) window().endSheet(sheet);
        runUntilIdle();
    }
    void select(Tab tab) {
        auto& tabs = *appMain().tabsController();
        tabs.selectTab(tabs.button(tab));
        runUntilIdle();
    }
    void state(KelvoConnectionState state, kelvosdk::KelvoVPNState sdkState) {
        control_->setState(sdkState);
        settle();
        post(state, "layout");
        settle();
    }
    void fail(const AppError& error) {
        Kelvo::ConnectionInfo info;
        info.state = KelvoConnectionState::UnableToConnect;
        info.error = error;
        postInfo(info, {{"error_code", std::int64_t{7001}}});
        settle();
    }
    void bar(const NotificationBarController::Notification& record) {
        center_->post(std::string(NotificationBarController::showNotificationName), record);
        runUntilIdle();
    }

    // Animations end, then the window is checked and, when a folder is named, pictured.
    void check(const QString& scene) {
        advance(1.0);
        settle();
        checkWindow(window(), scene);
    }

    std::unique_ptr<DashboardApp> app_;
    std::unique_ptr<MainWindowController> main_;
};

}  // namespace korvex::test
