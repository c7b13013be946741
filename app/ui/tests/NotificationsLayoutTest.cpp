// The notifications page inside the real main window: three stored notifications, then
// each closed by its own control until the empty view shows.

#include <QPushButton>
#include <QTest>

#include "WholeWindowLayoutFixture.h"
#include "foundation/CoreDataService.h"
#include "notifications/NotificationRowView.h"
#include "notifications/NotificationsController.h"
#include "notifications/NotificationsPage.h"
#include "shell/InitialModel.h"

namespace korvex::test {
namespace {

// The page is registered before any window is built, as the composition root does.
const bool registered = [] {
    registerNotificationsPage();
    return true;
}();

class NotificationsLayoutTest : public WholeWindowLayoutFixture {
protected:
    // As the app's start-up does, before any page binds through them.
    NotificationsLayoutTest() { InitialModel::registerValueTransformers(); }
    NotificationsController* page() { return appMain().findChild<NotificationsController*>(); }
    // As the service's messages would have left them in the app's store.
    static void add(std::string id, std::string category, std::string title, std::string message,
                    double age, std::string cta) {
        AppNotification n;
        n.id = std::move(id);
        n.category = std::move(category);
        n.type = "dismissable";
        n.title = std::move(title);
        n.message = std::move(message);
        n.createdAt = foundation::Date{foundation::Date::now().secondsSince1970 - age};
        n.ctaPrimaryTitle = std::move(cta);
        n.ctaPrimaryAction = "OpenScreenPushNotification";
        n.ctaPrimaryValue = "locations";
        auto context = CoreDataService::shared().managedObjectContext();
        auto object = context->insert(std::string(AppNotification::EntityName));
        ASSERT_TRUE(object.has_value());
        n.write(**object);
        ASSERT_TRUE(context->save().has_value());
    }
};

TEST_F(NotificationsLayoutTest, ThreeRowsThenEmptyFitTheWindow) {
    ASSERT_TRUE(registered);
    add("1", "billing", "Your plan renews soon",
        "Your yearly plan renews in 7 days. Check your payment details in the member area.", 60,
        "Review Plan");
    add("2", "feedback", "How was your connection?", "Tell us how KorvexVPN worked for you today.",
        86400 + 60, "");
    add("3", "on_boarding", "Welcome to KorvexVPN",
        "Pick a location or press Connect: the fastest server is chosen for you.", 86400 * 40,
        "Browse Locations");
    select(Tab::Notifications);
    ASSERT_NE(page(), nullptr);
    ASSERT_EQ(page()->rows().size(), 3u);
    check("notifications-three-rows");

    for (int closed = 0; closed < 3 && !page()->rows().empty(); ++closed) {
        QTest::mouseClick(page()->rows().front()->closeButton(), Qt::LeftButton);
        runUntilIdle();
    }
    EXPECT_TRUE(page()->emptyView()->isVisible());
    check("notifications-empty");
}

}  // namespace
}  // namespace korvex::test
