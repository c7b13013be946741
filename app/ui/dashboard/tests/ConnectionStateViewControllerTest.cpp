/*
 * Checks the container that swaps its normal page for the troubleshooting page and back. Requests
 * and connection states arrive as notifications, the container keeps the error and properties a
 * request carries, and page() tells which of the two is selected. The last test covers the
 * password sheet and the logout behind its first button.
 */
#include "DashboardFixture.h"
#include "dashboard/ConnectionStateViewController.h"
#include "dashboard/DashboardSupport.h"
#include "foundation/PreservedPreferences.h"
#include "panels/DashboardTopBar.h"

namespace korvex::test {
namespace {

class ConnectionStateTest : public DashboardFixture {
protected:
    ConnectionStateTest() {
        // Bare controllers are enough for both pages, since the tests look only at the selected
        // index and the values the container keeps.
        auto* troubleshoot = new appkit::ViewController;
        troubleshoot->setIdentifier("TroubleshootViewController");
        container_ = std::make_unique<ConnectionStateViewController>(new appkit::ViewController, troubleshoot);
        window_->setContentView(container_->view());
        runUntilIdle();
    }
    ~ConnectionStateTest() override {
        window_->setContentView(nullptr);
        container_.reset();
    }
    int page() const { return container_->selectedTabViewItemIndex(); }
    // Takes any payload, so that a test can also send one of the wrong type.
    void requestTroubleshoot(std::any object) {
        center_->post("RequestTroubleshootForUTC", std::move(object));
        runUntilIdle();
    }

    std::unique_ptr<ConnectionStateViewController> container_;
};

TEST_F(ConnectionStateTest, TroubleshootingIsEnteredOnRequestAndLeftByDismissOrTheNextAttempt) {
    EXPECT_EQ(page(), 0);
    AppError error;
    error.code = 5060;
    error.title = "Unable to connect";
    requestTroubleshoot(TroubleshootRequest{foundation::Dictionary{{"error_code", std::int64_t{5060}}}, error});
    EXPECT_EQ(page(), 1);
    ASSERT_TRUE(container_->error().has_value());
    EXPECT_EQ(container_->error()->code, 5060);
    ASSERT_TRUE(container_->utcProperties().has_value());
    EXPECT_EQ(container_->utcProperties()->count("error_code"), 1u);

    // Failures and other states keep the page; only a new attempt or the page itself leaves it.
    for (auto state : {KelvoConnectionState::UnableToConnect, KelvoConnectionState::Redialing,
                       KelvoConnectionState::Disconnected, KelvoConnectionState::Connected}) {
        post(state);
        EXPECT_EQ(page(), 1) << caseName(state);
    }
    post(KelvoConnectionState::Connecting);
    EXPECT_EQ(page(), 0);

    // An empty payload still turns the page, which sets up the second way out, the dismiss
    // notification.
    requestTroubleshoot({});
    EXPECT_EQ(page(), 1);
    center_->post("DismissTroubleshootForUTC");
    runUntilIdle();
    EXPECT_EQ(page(), 0);
}

TEST_F(ConnectionStateTest, ARequestOfAnotherTypeShowsThePageWithoutValues) {
    // The third object holds real properties under a string key, but it is not a
    // TroubleshootRequest and so is treated like the other two.
    const std::vector<std::any> objects{
        std::any{},
        std::any{std::string("not a request")},
        std::any{std::map<std::string, std::any>{{"utcProperties", foundation::Dictionary{{"a", "b"}}}}},
    };
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Goes back to page 0 first; otherwise page 1 would be left over from the previous round
        // and the check below would prove nothing.
        post(KelvoConnectionState::Connecting);
        requestTroubleshoot(objects[i]);
        EXPECT_EQ(page(), 1) << i;
        EXPECT_FALSE(container_->error().has_value()) << i;
        EXPECT_FALSE(container_->utcProperties().has_value()) << i;
    }
}

TEST_F(ConnectionStateTest, APasswordChangeShowsItsSheetOnlyWhenTrueAndItsFirstButtonLogsOut) {
    int logouts = 0;
    // The hook is kept outside the fixture and captures a local, so it has to be replaced with an
    // empty one before this body ends.
    dashboard::installLogout([&] { ++logouts; });
    center_->post(std::string(PreservedPreferences::PasswordChanged), false);
    runUntilIdle();
    EXPECT_EQ(sheetText(), "");
    center_->post(std::string(PreservedPreferences::PasswordChanged), true);
    runUntilIdle();
    EXPECT_NE(sheetText(), "");
    ASSERT_TRUE(pressSheetButton(1));
    // Button 1 leaves the count at 0, and the notification is then posted again to get a new sheet
    // for button 0.
    EXPECT_EQ(logouts, 0);
    center_->post(std::string(PreservedPreferences::PasswordChanged), true);
    runUntilIdle();
    ASSERT_TRUE(pressSheetButton(0));
    EXPECT_EQ(logouts, 1);
    dashboard::installLogout({});
}

}  // namespace
}  // namespace korvex::test
