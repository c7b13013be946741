#pragma once

#include "appkit/ViewController.h"
#include "foundation/NotificationCenter.h"

#include <optional>
#include <string_view>

namespace korvex {

class DashboardViewController;
class TabsViewController;

// The signed-in content of the main window: the tab bar beside the page container.
class AppMainViewController final : public appkit::ViewController {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppMainViewController)
public:
    // The app's pages. The raw value is both the tag of the tab button and the index of
    // the page in the page container; 10 or more names no page. It travels as the object
    // of "AppShowController" and "OpenViewController" as the enum value itself.
    enum class Tab : int {
        Dashboard = 0,
        Locations = 1,
        Notifications = 2,
        Support1 = 3,
        Profile = 4,
        ReferFriend = 5,
        SetupOtherDevices = 6,
        Prefences = 7,
        Tabs = 8,
        About = 9,
    };
    static constexpr int tabCount = 10;
    static std::optional<Tab> tabFromRaw(int raw);
    static std::string_view tabName(Tab tab);

    static constexpr std::string_view AppShowController = "AppShowController";
    static constexpr std::string_view OpenViewController = "OpenViewController";

    explicit AppMainViewController(QObject* parent = nullptr);
    ~AppMainViewController() override;

    // At each appearance: an account that may still sign in by user name is asked to move
    // to its e-mail address; a failed check is tried again at the next appearance.
    static void checkEmailMigration();
    static void migrateToEmail();

    TabsViewController* tabsController() const { return tabsController_; }
    DashboardViewController* dashboardController() const { return dashboardController_; }

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear() override;

private:
    void loginChanged(const foundation::Notification& notification);
    void activateSystemExtensions();
    void selectDashboard();

    // Children of this controller: they live exactly as long as it does.
    TabsViewController* tabsController_ = nullptr;
    DashboardViewController* dashboardController_ = nullptr;
    foundation::ObserverToken loginObserver_;
    foundation::ObserverToken stateObserver_;
};

}  // namespace korvex
