// The notifications page in the assembled app, as a user reaches it: the tab bar's
// Notifications tab over three stored notifications, a call to action that moves to the
// Locations tab, and each notification closed until the page is empty.

#include "AssembledAppFixture.h"

#include "appkit/Window.h"
#include "appkit/testing/LayoutCheck.h"
#include "foundation/CoreDataService.h"
#include "kelvosdk/testing/KelvoControl.h"
#include "locations/CountriesViewController.h"
#include "notifications/NotificationRowView.h"
#include "notifications/NotificationsController.h"
#include "shell/AppMainViewController.h"
#include "shell/SplashViewController.h"
#include "shell/TabsViewController.h"

#include <QPushButton>
#include <QTest>

#include <cstdlib>
#include <functional>

namespace korvex::test {
namespace {

using Tab = AppMainViewController::Tab;

// Follows stored notifications from the database to the page and back out of it. The store is
// filled through store() before the app starts, so the page finds its rows on its first showing.
// The walk then moves by mouse clicks, each followed by a wait or settle() before the next step
// relies on it. The same page controller is used before and after the trip to Locations, so it has
// to outlive a change of tab.
class NotificationsRoadTest : public AssembledAppFixture {
protected:
    void picture(const QString& name) {
        advance(1.0);
        settle();
        // The layout is checked on every run; only saving the image depends on the environment
        // variable. EXPECT lets the walk go on after a fault, so one run can report several pages.
        const auto faults = appkit::testing::layoutFaults(*mainWindow());
        EXPECT_TRUE(faults.isEmpty())
            << name.toStdString() << ":\n  " << faults.join("\n  ").toStdString();
        if (const char* folder = std::getenv("KORVEX_WINDOW_PICTURES"))
            appkit::testing::windowPicture(*mainWindow())
                .save(QString::fromUtf8(folder) + "/" + name + ".png");
    }
    // As the service's messages would have left them in the app's store.
    static void store(std::string id, std::string category, std::string title, std::string message,
                      double age, std::string cta, std::string screen) {
        AppNotification n;
        n.id = std::move(id);
        n.category = std::move(category);
        n.type = "dismissable";
        n.title = std::move(title);
        n.message = std::move(message);
        // The age is in seconds back from now: 86400 * 40 dates a notification forty days ago.
        n.createdAt = foundation::Date{foundation::Date::now().secondsSince1970 - age};
        n.ctaPrimaryTitle = std::move(cta);
        n.ctaPrimaryAction = "OpenScreenPushNotification";
        n.ctaPrimaryValue = std::move(screen);
        auto context = CoreDataService::shared().managedObjectContext();
        auto object = context->insert(std::string(AppNotification::EntityName));
        ASSERT_TRUE(object.has_value());
        n.write(**object);
        ASSERT_TRUE(context->save().has_value());
    }
};

TEST_F(NotificationsRoadTest, TheTabListsStoredNotificationsAndTheirActionsRun) {
    kelvosdk::KelvoControl::simulateDials();
    store("1", "billing", "Your plan renews soon", "Your yearly plan renews in 7 days.", 60,
          "Review Plan", "profile");
    // An empty title and screen make a notification without a call to action, though write() still
    // gets the action name that store() sets for each record.
    store("2", "feedback", "How was your connection?", "Tell us how KorvexVPN worked for you.",
          86400 + 60, "", "");
    store("3", "on_boarding", "Welcome to KorvexVPN",
          "Pick a location, or press Connect for the fastest server.", 86400 * 40,
          "Browse Locations", "locations");
    startApp();
    advance(SplashViewController::handOverDelay + 0.5);
    settle();
    // Waited for before the first tab click, because the end of these checks shows the dashboard
    // and would leave a tab chosen earlier.
    ASSERT_TRUE(waitForTheStartsAccountChecks());
    AppMainViewController* main = nullptr;
    ASSERT_TRUE(waitFor(
        [&] { return (main = findController<AppMainViewController>()) && main->tabsController(); }));

    QTest::mouseClick(main->tabsController()->button(Tab::Notifications), Qt::LeftButton);
    NotificationsController* page = nullptr;
    ASSERT_TRUE(waitFor([&] {
        page = findController<NotificationsController>();
        return page && page->view()->isVisible() && page->rows().size() == 3;
    }));
    picture("road-notifications-three-rows");

    // The rows run from newest to oldest, so the forty-day-old one is last; the id check stops the
    // test if that order changes.
    auto* welcome = page->rows()[2];
    ASSERT_EQ(welcome->notification().id, "3");
    ASSERT_TRUE(welcome->primaryButton()->isVisible());
    QTest::mouseClick(welcome->primaryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] {
        auto* countries = findController<CountriesViewController>();
        return countries && countries->view()->isVisible();
    }));
    EXPECT_TRUE(main->tabsController()->button(Tab::Locations)->isChecked());
    picture("road-notifications-action-locations");

    QTest::mouseClick(main->tabsController()->button(Tab::Notifications), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return page->view()->isVisible(); }));
    // The front row is fetched anew each round because closing one changes the list: 3, 2, 1, then
    // none. The bound of three ends the loop even if a click closes nothing, and the wait below
    // then fails.
    for (int closed = 0; closed < 3 && !page->rows().empty(); ++closed) {
        QTest::mouseClick(page->rows().front()->closeButton(), Qt::LeftButton);
        settle();
    }
    ASSERT_TRUE(waitFor([&] { return page->emptyView()->isVisible(); }));
    picture("road-notifications-empty");
}

}  // namespace
}  // namespace korvex::test
