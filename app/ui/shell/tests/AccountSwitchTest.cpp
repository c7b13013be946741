/*
 * Drives the account switch in InitialViewController against a local backend. Choosing an account
 * makes the scene ask for that account's password, and the stored user name and password must
 * change together or stay as they were. Replies come from the backend's own account unless a test
 * scripts the password route, and the outcome is read from the stored user, the posted
 * notifications and the alert on the window. The answer arrives through the event loop, so tests
 * wait for a notification or a sheet before they compare anything.
 */
#include "BackendFixture.h"

#include "appkit/Alert.h"
#include "appkit/Strings.h"
#include "appkit/testing/SheetProbe.h"
#include "foundation/AppPreferences.h"
#include "foundation/PreservedPreferences.h"
#include "foundation/User.h"
#include "shell/InitialViewController.h"

#include <nlohmann/json.hpp>

namespace korvex::test {
namespace {

using support::LocalBackend;

constexpr const char* profileRoute = "/user/profile";

class AccountSwitchTest : public BackendFixture {
protected:
    // Starts signed in with recognisable old credentials, so a failed switch can be shown to have
    // left them alone.
    AccountSwitchTest() {
        auto user = User::makeStandard();
        user.setLoggedIn(true);
        user.setVpnUsername("old_user");
        user.setVpnPassword("old-password");
    }
    // Builds the scene over the stored preferences with an engine that reports one fixed VPN
    // status. The loop is run before returning, so work queued by showing the scene is done before
    // a test takes its counts.
    InitialViewController* makeScene(std::int64_t vpnStatus = 0) {
        InitialModel::Engine engine;
        engine.currentVPNStatus = [vpnStatus] { return vpnStatus; };
        auto* scene = new InitialViewController(std::make_unique<InitialModel>(
            AppPreferences::makeStandard(), User::makeStandard(), PreservedPreferences::makeStandard(), engine));
        window_->setContentViewController(scene);
        runUntilIdle();
        return scene;
    }
    // Does not run the loop itself, which lets waitFor poll it from inside its condition.
    QString sheetTitle() {
        appkit::Window* sheet = appkit::testing::sheetOn(window_.get());
        appkit::Alert* alert = sheet ? appkit::Alert::forWindow(sheet) : nullptr;
        return alert ? alert->messageText() : QString();
    }
    // Uses the backend's own user name, because the tests compare the stored name with the
    // backend's after a switch.
    static VPNAccount demoAccount(const LocalBackend& backend) {
        return VPNAccount{.username = backend.account().vpnUsername,
                          .status = "active",
                          .billingCycle = "monthly",
                          .paymentGateway = "stripe",
                          .expiryDate = "2030-01-01",
                          .expiryReason = ""};
    }
};

TEST_F(AccountSwitchTest, TheChosenAccountIsStoredOnlyWithItsPasswordAndEveryFailureIsShown) {
    struct Case {
        const char* name;
        std::vector<support::ScriptedResponse> replies;
        bool switched;
    };
    // An empty reply list leaves the backend's normal answer in place. The two failures differ in
    // where they surface: one in the status code, the other only when the password in a 200 reply
    // is decrypted.
    const Case cases[] = {
        {"password arrives", {}, true},
        {"backend refuses",
         {LocalBackend::json(500, LocalBackend::envelope(500, "Internal error"))},
         false},
        {"password does not decrypt",
         {LocalBackend::json(200, nlohmann::json{{"body", {{"password", "bm61HXVoBMeeNU=="}}}})},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto user = User::makeStandard();
        // The first case really switches the account, so the old credentials are put back for the
        // cases that expect to find them.
        user.setVpnUsername("old_user");
        user.setVpnPassword("old-password");
        posted_.clear();
        if (!c.replies.empty()) backend_->script(passwordRoute, c.replies);
        const auto profilesBefore = requestsTo(profileRoute);
        auto* scene = makeScene();
        // Counted once the scene is up, so the single extra request expected below belongs to the
        // selection.
        const auto asked = requestsTo(passwordRoute);

        scene->didSelectAccount(demoAccount(*backend_));
        // Accepts either outcome, so a case that fails when it should succeed stops here at once
        // and is reported by the checks below instead of by a timeout.
        ASSERT_TRUE(waitFor([&] {
            return postedCount("VPNAccountDidChangeNotification") > 0 || !sheetTitle().isEmpty();
        }));
        EXPECT_EQ(requestsTo(passwordRoute), asked + 1);
        if (c.switched) {
            EXPECT_EQ(user.vpnUsername(), backend_->account().vpnUsername);
            EXPECT_EQ(user.vpnPassword(), backend_->account().vpnPassword);
            // The profile request may follow the notification, so it is waited for and not
            // compared at once.
            EXPECT_TRUE(waitFor([&] { return requestsTo(profileRoute) > profilesBefore; }));
            EXPECT_TRUE(sheetTitle().isEmpty());
        } else {
            EXPECT_EQ(user.vpnUsername(), "old_user");
            EXPECT_EQ(user.vpnPassword(), "old-password");
            EXPECT_EQ(sheetTitle(), appkit::Strings::localized("alert.title.something.went.wrong"));
            // A notification here would announce an account that was never stored.
            EXPECT_EQ(postedCount("VPNAccountDidChangeNotification"), 0u);
            window_->endSheet(window_->attachedSheet());
        }
        window_->setContentViewController(nullptr);
        runUntilIdle();
    }
}

TEST_F(AccountSwitchTest, RetryAfterAFailedPasswordSwitchesTheAccount) {
    // One scripted refusal is used up by the first request, so the retry meets the backend's
    // normal answer.
    backend_->script(passwordRoute, {LocalBackend::json(500, LocalBackend::envelope(500, "Internal error"))});
    auto* scene = makeScene();
    scene->didSelectAccount(demoAccount(*backend_));
    ASSERT_TRUE(waitFor([&] { return !sheetTitle().isEmpty(); }));
    EXPECT_EQ(User::makeStandard().vpnUsername(), "old_user");

    // Button 0 is the retry: pressing it must repeat the password request for the same account
    // without a new selection.
    ASSERT_TRUE(appkit::testing::pressAlertButton(window_.get(), 0));
    ASSERT_TRUE(waitFor([&] { return postedCount("VPNAccountDidChangeNotification") > 0; }));
    EXPECT_EQ(User::makeStandard().vpnUsername(), backend_->account().vpnUsername);
    EXPECT_EQ(User::makeStandard().vpnPassword(), backend_->account().vpnPassword);
}

TEST_F(AccountSwitchTest, FailuresOutsideThePasswordFetchAreShownToo) {
    const LoginError errors[] = {
        {.kind = LoginError::NotMigrated},
        {.kind = LoginError::ApiError, .text = "The account is locked."},
        {.kind = LoginError::MultipleUsernames},
        {.kind = LoginError::NoUsername},
        {.kind = LoginError::InvalidCredentials},
    };
    auto* scene = makeScene();
    for (const auto& error : errors) {
        SCOPED_TRACE(error.kind);
        // Hands the error straight to the scene, so no password request is involved. Only the
        // ApiError entry carries text, and that text must become the title unchanged.
        scene->showSwitchFailure(demoAccount(*backend_), error);
        runUntilIdle();
        EXPECT_FALSE(sheetTitle().isEmpty());
        if (!error.text.empty()) {
            EXPECT_EQ(sheetTitle(), QString::fromStdString(error.text));
        }
        // Ends the sheet so that the next error cannot pass on this one's title.
        window_->endSheet(window_->attachedSheet());
        runUntilIdle();
    }
    EXPECT_EQ(User::makeStandard().vpnUsername(), "old_user");
}

TEST_F(AccountSwitchTest, ThePickerIsRefusedWhileAConnectionIsUpOrComing) {
    // These are the raw status numbers the engine reports; for both, the request for the picker
    // must end in the "vpn.connected" alert.
    for (const std::int64_t status : {2, 3}) {
        SCOPED_TRACE(status);
        makeScene(status);
        center_->post(std::string(InitialViewController::ShowVPNAccountsNotification));
        runUntilIdle();
        EXPECT_EQ(sheetTitle(), appkit::Strings::localized("vpn.connected"));
        window_->endSheet(window_->attachedSheet());
        window_->setContentViewController(nullptr);
        runUntilIdle();
    }
}

}  // namespace
}  // namespace korvex::test
