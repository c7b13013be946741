// The feedback road in the assembled app: a connection comes up, the prompt opens by itself,
// thumbs down opens the rating sheet, a reason and a comment go to the local backend as a
// ticket, and the button hides once the connection is down.

#include "AssembledAppFixture.h"

#include "appkit/Window.h"
#include "appkit/testing/LayoutCheck.h"
#include "engine/Kelvo.h"
#include "feedback/ConnectionRating.h"
#include "feedback/DashboardFeedbackController.h"
#include "feedback/FeedbackContainerController.h"
#include "foundation/AppPreferences.h"
#include "foundation/User.h"
#include "kelvosdk/testing/KelvoControl.h"
#include "kelvosdk/KelvoManager.h"
#include "shell/SplashViewController.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <cstdlib>
#include <functional>

namespace korvex::test {
namespace {

// Adds to the assembled app a way to find the feedback controllers wherever the dashboard holds
// them, and a one-location inventory for the SDK to dial.
class FeedbackRoadTest : public AssembledAppFixture {
protected:
    // The dial simulation is a static switch that outlives the fixture. Turning it off here also
    // covers a test that an ASSERT ended early.
    ~FeedbackRoadTest() override { kelvosdk::KelvoControl::simulateDials(false); }

    // Searches anew on each call and returns null while there is no main window or no feedback
    // button yet, so it can serve as a waitFor condition.
    FeedbackContainerController* container() const {
        // Depth first, a node before its children, and the first match wins. It is a named
        // std::function because the lambda has to call itself.
        std::function<FeedbackContainerController*(appkit::ViewController*)> search =
            [&](appkit::ViewController* node) -> FeedbackContainerController* {
            if (!node) return nullptr;
            if (auto* found = qobject_cast<FeedbackContainerController*>(node)) return found;
            for (auto* child : node->childViewControllers())
                if (auto* found = search(child)) return found;
            return nullptr;
        };
        auto* root = mainWindow() ? mainWindow()->contentViewController() : nullptr;
        if (auto* found = search(root)) return found;
        // Pages held by a page container are its QObject children rather than child controllers.
        return root ? root->findChild<FeedbackContainerController*>() : nullptr;
    }
    // Returns the prompt only when the container is showing it, its view is loaded and that view
    // is visible; in any other state it returns null. The loaded check comes before view() is
    // touched.
    DashboardFeedbackController* prompt() const {
        auto* button = container();
        auto* shown = button ? qobject_cast<DashboardFeedbackController*>(button->showingController()) : nullptr;
        return shown && shown->isViewLoaded() && shown->view()->isVisible() ? shown : nullptr;
    }
    // The clock moves one second and the window settles even when no picture is wanted, so the
    // test runs with the same timing either way. With the variable set to /tmp/p, the prompt is
    // saved as /tmp/p/feedback-road-prompt.png.
    void picture(const QString& name) {
        advance(1.0);
        settle();
        if (const char* folder = std::getenv("KORVEX_WINDOW_PICTURES"))
            appkit::testing::windowPicture(*mainWindow()).save(QString::fromUtf8(folder) + "/" + name + ".png");
    }
    // One country with one city and one centre. The centre's address is the one the test later
    // passes to setLatency, so the two must change together.
    static kelvosdk::KelvoCountry loopbackCountry() {
        kelvosdk::KelvoDatacenters centre{70, std::string("127.0.0.70"), 0, "dc70.loopback.test"};
        centre.tags = std::vector<std::int64_t>{0, 7};
        kelvosdk::KelvoCity city;
        city.cityId = 7;
        city.name = "Loopback City";
        city.country = "LB";
        city.data_centers = std::vector<kelvosdk::KelvoDatacenters>{centre};
        kelvosdk::KelvoCountry country;
        country.country = "LB";
        country.name = "Loopback";
        country.iso_code = "LB";
        country.cities = std::vector<kelvosdk::KelvoCity>{city};
        // Country and city list the same centre. The copy has to come after the city's list is
        // filled.
        country.dataCenters = city.data_centers;
        return country;
    }
    // The test reads 3 as connected and 1 as disconnected.
    static std::int64_t status() { return kelvosdk::KelvoManager::sharedInstance()->getCurrentVPNStatus(); }
};

TEST_F(FeedbackRoadTest, ThumbsDownAfterAConnectionFilesTheChosenReasonAsATicket) {
    // Switched on before the app starts, so that no connect request can come ahead of it.
    kelvosdk::KelvoControl::simulateDials();
    startApp();
    // The splash hands over on the manual clock.
    advance(SplashViewController::handOverDelay + 0.5);
    settle();
    auto user = User::makeStandard();
    // The password must be on the user before initializeSDK receives it; the wait for
    // hasCredential below confirms that the account arrived.
    user.setVpnPassword(backend_->account().vpnPassword);
    Kelvo::initializeSDK(user);
    auto manager = kelvosdk::KelvoManager::sharedInstance();
    ASSERT_TRUE(manager);
    kelvosdk::KelvoControl control(manager);
    control.setInventory({loopbackCountry()});
    control.setLatency("127.0.0.70", 3);
    ASSERT_TRUE(waitFor([&] { return control.hasCredential(); })) << "the app never handed the SDK its account";
    ASSERT_TRUE(waitFor([&] { return container() != nullptr; })) << "the dashboard holds no feedback button";
    // The container already exists at this point and only its view is hidden, which is why
    // container() does not look at visibility.
    EXPECT_FALSE(container()->view()->isVisible()) << "shown before any connection";

    // The completion handler ignores its result; success is judged by the status and the prompt
    // that follow.
    Kelvo::makeDefault()->quickConnect(ConnectVia::SmartConnect, SelectedInterfaceScreen::Dashboard,
                                       ConnectionInitiatedBy::User, SelectedInterface::Button, true,
                                       [](std::optional<foundation::Error>) {});
    ASSERT_TRUE(waitFor([&] { return status() == 3; })) << "never connected";
    // A wait of its own, because the status comes from the SDK while the prompt is the app's
    // reaction to it.
    ASSERT_TRUE(waitFor([&] { return prompt() != nullptr; })) << "the prompt did not open on Connected";
    // Taken while the connection is up, to be compared after the ticket is sent. It must hold a
    // value, as two empty optionals would compare equal and prove nothing.
    const auto connection = AppPreferences::makeStandard().onGoingConnectionId();
    ASSERT_TRUE(connection);
    picture("feedback-road-prompt");

    QTest::mouseClick(prompt()->thumbsDownButton, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return mainWindow()->attachedSheet() != nullptr; })) << "no rating sheet";
    auto* sheet = qobject_cast<ConnectionRating*>(mainWindow()->attachedSheet()->contentViewController());
    ASSERT_NE(sheet, nullptr);
    auto* blocked = sheet->view()->findChild<QRadioButton*>("connectionRatingOption2");
    ASSERT_NE(blocked, nullptr);
    // Clicks near the left edge, at half height: a button 20 high is hit at (8, 10). The default
    // point is the middle of the widget, which in a wide radio button can lie beyond its text,
    // where clicks have no effect.
    QTest::mouseClick(blocked, Qt::LeftButton, {}, QPoint(8, blocked->height() / 2));
    QTest::keyClicks(sheet->messageBox, "A streaming site");
    picture("feedback-road-rating-sheet");
    QTest::mouseClick(sheet->submitButton, Qt::LeftButton);

    // The tickets are read straight after this wait, so the test relies on the request having
    // reached the backend by the time the sheet is gone.
    ASSERT_TRUE(waitFor([&] { return mainWindow()->attachedSheet() == nullptr; })) << "the sheet stayed";
    const auto tickets = backend_->received("/ticket/create");
    // Exactly one, so a click that submitted twice would fail here.
    ASSERT_EQ(tickets.size(), 1u);
    // With exceptions switched off, a malformed body gives a discarded value instead of a parse
    // exception.
    const auto body = nlohmann::json::parse(tickets[0].body, nullptr, false);
    // The chosen reason goes in front in square brackets, followed by a space and the typed
    // comment.
    EXPECT_EQ(body.value("message", ""), "[Website or app blocked] A streaming site");
    // The rated connection is remembered by the id it had while it was up.
    EXPECT_EQ(AppPreferences::makeStandard().lastFeedbackConnectionId(), connection);
    picture("feedback-road-thanks");

    manager->disconnectVPN();
    ASSERT_TRUE(waitFor([&] { return status() == 1; }));
    // Polled separately, since the button may hide a little after the status has changed.
    EXPECT_TRUE(waitFor([&] { return !container()->view()->isVisible(); })) << "the button outlived the connection";
}

}  // namespace
}  // namespace korvex::test
