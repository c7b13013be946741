// The start-up account checks of a signed-in user: each outcome's alert, retry or sign-in
// completion, and one run per launch whether the start-up scene or the screen asks.

#include "SignInScreenFixture.h"

#include "account/SignInScreens.h"
#include "appkit/Strings.h"
#include "appkit/testing/SheetProbe.h"
#include "foundation/AppPreferences.h"
#include "foundation/PreservedPreferences.h"
#include "foundation/User.h"
#include "shell/InitialViewController.h"
#include "shell/StartupAccountChecks.h"

#include <QPushButton>

namespace korvex::test {
namespace {

using appkit::Strings;
using support::LocalBackend;
using Launch = UserAuthentication::AppLaunchCase;


// Stores a signed-in user whose two migrations are done and whose account is active, the state in
// which a run goes straight to the dashboard. Tests then change the one part they are about.
class LaunchChecksTest : public SignInScreenFixture {
protected:
    LaunchChecksTest() {
        registerSignInScreens();
        auto user = User::makeStandard();
        user.setLoggedIn(true);
        user.setUuid("device-1");
        user.setIsUserNotMigratedToFA(false);
        user.setIsUserNotMigratedToEmail(false);
        user.setVpnUsername(backend_->account().vpnUsername);
        // With the account's password kept, a run asks nothing of the backend and ends signed in.
        user.setVpnPassword(backend_->account().vpnPassword);
        // The stored account carries the same username as the user above, so the checks can find
        // the user's own entry in the list.
        PreservedPreferences::makeStandard().setVpnAccounts(std::vector<VPNAccount>{
            {.username = backend_->account().vpnUsername, .status = "active", .billingCycle = "monthly",
             .paymentGateway = "stripe", .expiryDate = "2030-01-01", .expiryReason = ""}});
    }
    std::size_t passwordRequests() const { return requestsTo(passwordRoute); }
};

// Hands made-up outcomes straight to StartupAccountChecks::handle, so branches that are hard to
// provoke through the backend are covered as well. A real run takes place only when Retry is
// pressed.
TEST_F(LaunchChecksTest, EachOutcomeLeadsToItsAlertRetryOrTheSignInsEnd) {
    // Wraps a networking error in a failed password fetch. The code decides the branch: 1046 asks
    // for the e-mail move's consent, while 500 gives an alert with Retry.
    const auto fetchRefused = [](std::int64_t code) {
        return LoginError::unableToFetchPassword(foundation::Error("KorvexVPN.Networking", code, "refused"));
    };
    // Completes means that ShowDashboard is posted once; Consent is the recorded sheet, which
    // shows no real window; Nothing leaves neither alert nor post.
    enum class Leads { Alert, AlertWithRetry, Consent, Completes, Nothing };
    struct Case {
        const char* name;
        Launch result;
        Leads leads;
        const char* messageKey;
    };
    // The two migrations differ: a failed token import stops at an alert, while a failed e-mail
    // move still completes the sign-in. A password error without a reason leads nowhere.
    const std::vector<Case> cases{
        {"the profile failed", {Launch::UserInfoError, foundation::Error("x", 5, "x")}, Leads::AlertWithRetry,
         "user.info.failed"},
        {"the password did not decrypt",
         {Launch::VpnPasswordError, std::nullopt, LoginError::unableToDecryptPassword("bad")}, Leads::AlertWithRetry,
         "vpn.password.failed"},
        {"the account is not on e-mail sign-in", {Launch::VpnPasswordError, std::nullopt, fetchRefused(1046)},
         Leads::Consent, nullptr},
        {"the password fetch failed", {Launch::VpnPasswordError, std::nullopt, fetchRefused(500)},
         Leads::AlertWithRetry, "vpn.password.failed"},
        {"another password error", {Launch::VpnPasswordError, std::nullopt, LoginError{}}, Leads::Nothing, nullptr},
        {"the token import failed", {Launch::MigrateToFAError, foundation::Error("x", 7, "x")}, Leads::Alert,
         "import.token.failed"},
        {"the e-mail move failed", {Launch::MigrateToEmailError, foundation::Error("x", 8, "x")}, Leads::Completes,
         nullptr},
        {"authenticated", {Launch::Authenticated}, Leads::Completes, nullptr},
        {"payment due", {Launch::Payment}, Leads::Completes, nullptr},
        {"not signed in", {Launch::NotLoggedIn}, Leads::Nothing, nullptr},
        {"no matching account", {Launch::InvalidUserDetails}, Leads::Nothing, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's records last for the whole test, so they are emptied to make the counts
        // below belong to this case.
        posted_.clear();
        sheets_->shown.clear();
        // Starts as true so that the check after handle() proves the host was told to stop being
        // busy, even for outcomes that show nothing.
        bool busy = true;
        StartupAccountChecks::Host host{.setBusy = [&](bool value) { busy = value; }, .alive = [] { return true; }};
        StartupAccountChecks::handle(c.result, host, LoginModel::makeDefault());
        runUntilIdle();
        EXPECT_FALSE(busy);
        EXPECT_EQ(postedCount("ShowDashboard"), c.leads == Leads::Completes ? 1u : 0u);
        EXPECT_EQ(sheets_->showed("consent"), c.leads == Leads::Consent);
        if (c.leads == Leads::Alert || c.leads == Leads::AlertWithRetry) {
            EXPECT_EQ(alertMessage(), Strings::localized(c.messageKey));
        } else {
            EXPECT_TRUE(alertTitle().isEmpty());
        }
        if (c.leads == Leads::AlertWithRetry) {
            // Button 0 is Retry. It starts a real run, which finds the user stored by the
            // constructor and completes; as no ShowDashboard was posted before, the count of 1 is
            // the retry's own.
            ASSERT_TRUE(appkit::testing::pressAlertButton(window_.get(), 0));
            EXPECT_TRUE(waitFor([&] { return postedCount("ShowDashboard") == 1; })) << "Retry runs the checks again";
            EXPECT_FALSE(busy);
        }
        // An alert left on the window would be read as the next case's alert.
        if (auto* sheet = window_->attachedSheet()) window_->endSheet(sheet);
        runUntilIdle();
    }
}

TEST_F(LaunchChecksTest, ARefusedTokenImportShowsItsAlertAndStaysPending) {
    // Overrides the constructor's value so that the run has a token import to make; the scripted
    // 500 then refuses it.
    User::makeStandard().setIsUserNotMigratedToFA(true);
    backend_->script("/user/importtoken", {LocalBackend::json(500, LocalBackend::envelope(500, "Server error"))});
    showScreen();
    ASSERT_TRUE(waitFor([&] { return !alertMessage().isEmpty(); }));
    EXPECT_EQ(alertMessage(), Strings::localized("import.token.failed"));
    // The flag must survive the refusal, since it is what marks the import as still to be done.
    EXPECT_TRUE(User::makeStandard().isUserNotMigratedToFA());
    EXPECT_FALSE(screen_->requestInProcess());
}

TEST_F(LaunchChecksTest, TheChecksRunOncePerLaunchWhoeverAsks) {
    // The screen alone: when it has appeared and again when its splash ends.
    showScreen();
    // The splash must still be up here: the first run comes from the screen's appearance, and the
    // end of the splash is the second occasion, tested below.
    ASSERT_TRUE(screen_->isSplashShowing());
    ASSERT_TRUE(waitFor([&] { return postedCount("ShowDashboard") == 1; }));
    // Half a second past the splash, then a pause for the backend, gives a wrongly repeated run
    // time to post a second ShowDashboard before the count is read.
    advance(LoginViewController::splashDuration + 0.5);
    settleBackend();
    EXPECT_FALSE(screen_->isSplashShowing());
    EXPECT_EQ(postedCount("ShowDashboard"), 1u);

    // The start-up scene opened on the signed-in tab ran them; its sign-in tab appearing later does not.
    posted_.clear();
    // Removes the first screen before the scene takes its place, so the posts counted from here on
    // cannot come from it. screen_ turns null by itself.
    delete screen_.data();
    InitialModel::Engine engine;
    engine.currentVPNStatus = [] { return std::int64_t{0}; };
    // As the app's composition root sets it.
    engine.runLaunchChecks = [] {
        // The default host stands for a caller with no screen of its own: there is nothing to mark
        // as busy.
        StartupAccountChecks::run({}, User::makeStandard(), UserAuthentication::makeDefault(), LoginModel::makeDefault());
    };
    auto* scene = new InitialViewController(std::make_unique<InitialModel>(
        AppPreferences::makeStandard(), User::makeStandard(), PreservedPreferences::makeStandard(), engine));
    window_->setContentViewController(scene);
    ASSERT_TRUE(waitFor([&] { return postedCount("ShowDashboard") == 1; }));
    // Brings up the sign-in tab after the scene's run has already posted. Its appearance and the
    // end of its splash are the two moments at which it could ask again.
    scene->setSelectedTabViewItemIndex(InitialViewController::signIn);
    advance(LoginViewController::splashDuration + 0.5);
    settleBackend();
    EXPECT_EQ(postedCount("ShowDashboard"), 1u);
}

TEST_F(LaunchChecksTest, SignedOutTheScreenRunsNothingAndStaysIdle) {
    User::makeStandard().setLoggedIn(false);
    // The constructor stored a password, so it is cleared along with the flag to make this a user
    // with nothing left to sign in with.
    User::makeStandard().setVpnPassword(std::nullopt);
    showScreen();
    advance(LoginViewController::splashDuration + 0.5);
    settleBackend();
    // The idle checks alone could pass after a quick request had come and gone; the request count
    // rules that out.
    EXPECT_EQ(passwordRequests(), 0u);
    EXPECT_FALSE(screen_->requestInProcess());
    EXPECT_TRUE(screen_->enableAuthentication());
    EXPECT_TRUE(screen_->btnLogin()->isEnabled());
}

}  // namespace
}  // namespace korvex::test
