// The sign-in screen against the local backend: the road through the user's browser, each
// answer of the web sign-in with the alert, retry or picker it leads to, the picker's choice
// and cancellation, and the start-up account checks of a signed-in user, run once.

#include "SignInScreenFixture.h"

#include "account/SignInScreens.h"
#include "account/SwitchAccountViewController.h"
#include "appkit/Strings.h"
#include "appkit/WebAuthenticationSession.h"
#include "appkit/testing/SheetProbe.h"
#include "foundation/AppPreferences.h"
#include "foundation/BundleConfiguration.h"
#include "foundation/PreservedPreferences.h"
#include "foundation/User.h"
#include "shell/InitialViewController.h"
#include "shell/StartupAccountChecks.h"

#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QUrlQuery>

#include <nlohmann/json.hpp>

namespace korvex::test {
namespace {

using appkit::Strings;
using appkit::WebAuthenticationSession;
using support::LocalBackend;
using Auth = UserAuthentication::AuthenticationCase;
using Launch = UserAuthentication::AppLaunchCase;

// The request that follows the code exchange; a test scripts a refusal here to fail a sign-in
// after the browser's part has succeeded.
constexpr const char* profileRoute = "/user/profile";

// Adds the parts that the flows share: a Login click that waits for the browser, a look-up of the
// account picker, and the test for a finished sign-in. The screens are registered first so that
// the screen can present the picker.
class SignInScreenTest : public SignInScreenFixture {
protected:
    SignInScreenTest() { registerSignInScreens(); }

    // Clicks Login and waits for the browser to be given the identity page.
    void clickLogin() {
        // The browser's record holds one address per line, so one more line break means that this
        // click's address has arrived. With one address recorded, the count is 1 and the wait ends
        // at 2; looking for non-empty text would end at once.
        const auto before = browser_.openedAddresses().count('\n');
        screen_->btnLogin()->click();
        ASSERT_TRUE(waitFor([&] { return browser_.openedAddresses().count('\n') > before; }));
    }
    // Finds the picker among the controllers presented by the screen, and counts it only while a
    // sheet is on the window. Gives null when the screen is gone, so it can be polled at any time.
    SwitchAccountViewController* picker() {
        if (!screen_ || !appkit::testing::sheetOn(window_.get())) return nullptr;
        for (auto* presented : screen_->presentedViewControllers())
            if (auto* found = qobject_cast<SwitchAccountViewController*>(presented)) return found;
        return nullptr;
    }
    // Reads the stored user afresh on each call. Both parts are needed: the password must have
    // been fetched as well as the user marked as signed in.
    bool signedInWithPassword() {
        auto user = User::makeStandard();
        return user.loggedIn() && user.vpnPassword().has_value();
    }
};

TEST_F(SignInScreenTest, SigningInThroughTheBrowserEndsSignedInWithTheAccountsPassword) {
    showScreen();
    clickLogin();
    // The address is parsed from what the browser really received, so the checks cover the whole
    // way out of the app.
    const QUrl page(lastOpenedAddress());
    EXPECT_EQ(page.path().toStdString(), LoginViewController::realmAuthorizePath);
    const QUrlQuery query(page);
    EXPECT_EQ(query.queryItemValue("client_id"), "apps");
    EXPECT_EQ(query.queryItemValue("scope"), "offline_access");
    EXPECT_EQ(query.queryItemValue("redirect_uri"), "korvexvpn://auth/callback");
    // S256 shows that a hashed challenge is sent, so the code in the redirect is of use only
    // together with the verifier kept by the app.
    EXPECT_EQ(query.queryItemValue("code_challenge_method"), "S256");
    // The browser may never answer: Login starts over and Cancel ends the attempt.
    EXPECT_TRUE(screen_->btnLogin()->isEnabled()) << "a new click starts over";
    EXPECT_FALSE(screen_->cancelSignInButton()->isHidden());

    // Plays the user in the browser. The redirect it returns has not reached the app yet; the next
    // step hands it over as the desktop would.
    const auto redirect = submitDemoSignIn();
    ASSERT_TRUE(redirect);
    ASSERT_TRUE(WebAuthenticationSession::handleCallbackURL(*redirect)) << "the desktop's hand-off is taken";
    // Accepting the redirect only begins the rest: the code is exchanged and the profile and the
    // password are fetched before this becomes true.
    ASSERT_TRUE(waitFor([&] { return signedInWithPassword(); }));
    EXPECT_TRUE(screen_->btnLogin()->isEnabled());
    EXPECT_TRUE(screen_->cancelSignInButton()->isHidden()) << "the attempt has ended";
    EXPECT_EQ(User::makeStandard().vpnUsername(), backend_->account().vpnUsername);
    // Exactly one post: a second would mean that the sign-in's end was handled twice.
    EXPECT_EQ(postedCount("ShowDashboard"), 1u);
    EXPECT_TRUE(alertTitle().isEmpty());
    EXPECT_FALSE(WebAuthenticationSession::handleCallbackURL(*redirect)) << "a redirect is taken once";
}

// A sign-in left open in the browser: a new Login starts over (the first attempt's redirect
// is no longer taken) and Cancel ends it without an alert, ready for another Login.
TEST_F(SignInScreenTest, ABrowserSignInIsStartedOverOrCancelledFromTheScreen) {
    showScreen();
    clickLogin();
    // Kept before the second click, because lastOpenedAddress() gives the newest address and would
    // then no longer show the first attempt.
    const QUrl first(lastOpenedAddress());
    EXPECT_FALSE(screen_->cancelSignInButton()->isHidden());
    clickLogin();
    const QUrl second(lastOpenedAddress());
    const auto state = [](const QUrl& page) { return QUrlQuery(page).queryItemValue("state"); };
    // The state tells the attempts apart. If both were equal, the refusal below would prove
    // nothing.
    ASSERT_NE(state(first), state(second));
    EXPECT_FALSE(WebAuthenticationSession::handleCallbackURL(QUrl("korvexvpn://auth/callback?code=c&state=" + state(first))))
        << "the earlier attempt is over";
    // Refusing the old redirect must not end the newer attempt, which is still waiting for its
    // own.
    ASSERT_NE(WebAuthenticationSession::current(), nullptr);

    screen_->cancelSignInButton()->click();
    // Gives a late alert or a late sign-in time to appear before the checks that neither has.
    settleBackend();
    EXPECT_EQ(WebAuthenticationSession::current(), nullptr);
    EXPECT_TRUE(screen_->cancelSignInButton()->isHidden());
    EXPECT_TRUE(screen_->btnLogin()->isEnabled());
    EXPECT_TRUE(alertTitle().isEmpty()) << "a cancel is no failure";
    EXPECT_FALSE(User::makeStandard().loggedIn());
    // The second attempt's own state is correct here, so the refusal comes from the cancel and not
    // from a mismatch.
    EXPECT_FALSE(WebAuthenticationSession::handleCallbackURL(QUrl("korvexvpn://auth/callback?code=c&state=" + state(second))));

    clickLogin();
    EXPECT_FALSE(screen_->cancelSignInButton()->isHidden()) << "and Login opens a new one";
}

// Brings about each answer on a fresh screen and compares what the user then sees. Some rows go
// through the browser and the backend; others hand the outcome to the screen directly. After an
// alert, Retry must open a new sign-in.
TEST_F(SignInScreenTest, EachAnswerOfTheWebSignInLeadsToItsAlertRetryOrPicker) {
    // Carries the session's own domain and code, by which the screen can tell a cancel from a
    // failure; the other client error in the table must give an alert.
    const auto cancelled = foundation::Error(std::string(WebAuthenticationSession::ErrorDomain),
                                             WebAuthenticationSession::canceledLogin, "cancelled");
    enum class Leads { UserInfoAlertWithRetry, Nothing, Picker };
    // The answer is a function because it has to run after the loop has shown this case's screen.
    struct Case {
        const char* name;
        std::function<void()> answer;
        Leads leads;
    };
    const std::vector<Case> cases{
        {"the code exchange is refused",
         [&] {
             // Scripted before the click, so that the refusal is in place when the redirect leads
             // to the exchange.
             backend_->script("/auth/token", {LocalBackend::json(400, LocalBackend::envelope(400, "Invalid"))});
             clickLogin();
             WebAuthenticationSession::handleCallbackURL(*submitDemoSignIn());
         },
         Leads::UserInfoAlertWithRetry},
        {"the profile is refused",
         [&] {
             backend_->script(profileRoute, {LocalBackend::json(500, LocalBackend::envelope(500, "Server error"))});
             clickLogin();
             WebAuthenticationSession::handleCallbackURL(*submitDemoSignIn());
         },
         Leads::UserInfoAlertWithRetry},
        {"a redirect of another sign-in",
         [&] {
             clickLogin();
             // Given to the screen directly, past the session's own check of the address, to show
             // that the sign-in also refuses a state it did not issue.
             screen_->handleAuthorizationResult(QUrl("korvexvpn://auth/callback?code=c&state=forged"), std::nullopt);
         },
         Leads::UserInfoAlertWithRetry},
        {"an error of the client", [&] { screen_->handleAuthenticationCase({Auth::AuthError, foundation::Error("OAuth2Error", 6, "x")}); },
         Leads::UserInfoAlertWithRetry},
        {"the user cancelled in the browser", [&] { screen_->handleAuthenticationCase({Auth::AuthError, cancelled}); },
         Leads::Nothing},
        {"the session ends without an address",
         [&] {
             clickLogin();
             // There is a session to cancel because clickLogin() has waited until the browser was
             // opened. No error is handed in by the test; the session reports its own end.
             WebAuthenticationSession::current()->cancel();
         },
         Leads::Nothing},
        {"several subscriptions", [&] { screen_->handleAuthenticationCase({Auth::MultipleSubscription}); }, Leads::Picker},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A user left signed in by an earlier case would make the new screen run the start-up
        // checks and mix their results into this case.
        User::makeStandard().setLoggedIn(false);
        showScreen();
        c.answer();
        // Where nothing should appear there is no sign to wait for, so a fixed pause is used; the
        // other cases wait for an alert or the picker.
        if (c.leads == Leads::Nothing) settleBackend();
        else waitFor([&] { return !alertTitle().isEmpty() || picker() != nullptr; });
        EXPECT_TRUE(screen_->btnLogin()->isEnabled());
        EXPECT_FALSE(User::makeStandard().loggedIn());
        switch (c.leads) {
            case Leads::Nothing:
                EXPECT_TRUE(alertTitle().isEmpty());
                EXPECT_EQ(picker(), nullptr);
                break;
            case Leads::Picker:
                EXPECT_NE(picker(), nullptr);
                break;
            case Leads::UserInfoAlertWithRetry: {
                // Ends the test if the message is wrong, as pressing the first button of some
                // other alert would say nothing about Retry.
                ASSERT_EQ(alertMessage(), Strings::localized("user.info.failed"));
                // Counted after the alert is up, so this case's own first sign-in is not taken for
                // the one that Retry opens.
                const auto opened = browser_.openedAddresses().count('\n');
                ASSERT_TRUE(appkit::testing::pressAlertButton(window_.get(), 0));
                EXPECT_TRUE(waitFor([&] { return browser_.openedAddresses().count('\n') > opened; }))
                    << "Retry opens a new sign-in";
                EXPECT_TRUE(screen_->btnLogin()->isEnabled()) << "a new click starts over";
                EXPECT_FALSE(screen_->cancelSignInButton()->isHidden());
                break;
            }
        }
        // Retry has left a session open and other cases a sheet. Both must end, and their queued
        // work must run, before the next case puts a new screen in the window.
        if (auto* sheet = window_->attachedSheet()) window_->endSheet(sheet);
        if (auto* session = WebAuthenticationSession::current()) session->cancel();
        runUntilIdle();
    }
}

// Hands over the subscription outcomes with no account stored, so what happens depends on the case
// alone: one signs in and says that there is no subscription, the other stops without a word.
TEST_F(SignInScreenTest, TheSubscriptionCasesGoToTheSignInModel) {
    // No subscription: signed in, and told there is none.
    User::makeStandard().setVpnUsername(std::nullopt);
    storeAccounts({});
    showScreen();
    screen_->handleAuthenticationCase({Auth::NoSubscription});
    // Running the queue is enough here, since the sheet is recorded and nothing is awaited from
    // the backend.
    runUntilIdle();
    EXPECT_TRUE(User::makeStandard().loggedIn());
    EXPECT_TRUE(sheets_->showed("noSubscription"));

    // One subscription with no stored account ends quietly, idle.
    User::makeStandard().setLoggedIn(false);
    sheets_->shown.clear();
    screen_->handleAuthenticationCase({Auth::SingleSubscription});
    // The pause lets an unwanted request or sheet show itself; idle and empty right after the call
    // would be weak evidence.
    settleBackend();
    EXPECT_FALSE(User::makeStandard().loggedIn());
    EXPECT_TRUE(sheets_->shown.empty());
    EXPECT_FALSE(screen_->requestInProcess());
    EXPECT_EQ(picker(), nullptr);
}

TEST_F(SignInScreenTest, ThePickersChoiceIsFetchedAndItsFailuresShown) {
    // Empty replies leave the backend to its normal answer, which delivers the password. A null
    // alertKey with signedIn false means that the consent sheet is expected in place of an alert.
    struct Case {
        const char* name;
        std::vector<support::ScriptedResponse> replies;
        bool signedIn;
        const char* alertKey;
    };
    // The second row comes with HTTP status 200 and its code 1046 in the envelope, so success
    // cannot be judged by the status alone. The last row also arrives with 200 and fails later, at
    // decryption.
    const Case cases[] = {
        {"the password arrives", {}, true, nullptr},
        {"not yet moved to e-mail sign-in", {LocalBackend::json(200, LocalBackend::envelope(1046, "Migrate"))}, false,
         nullptr},
        {"the backend refuses", {LocalBackend::json(500, LocalBackend::envelope(500, "Server error"))}, false,
         "vpn.password.failed"},
        {"the password does not decrypt",
         {LocalBackend::json(200, nlohmann::json{{"body", {{"password", "bm61HXVoBMeeNU=="}}}})}, false,
         "vpn.password.failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        User::makeStandard().setLoggedIn(false);
        // Cleared so that the username found after the click can have come only from the picker's
        // choice.
        User::makeStandard().setVpnUsername(std::nullopt);
        // The backend's own account is second in the list: choosing row 1 shows that the selection
        // counts and not simply the first entry.
        storeAccounts({account("first_user"), account(backend_->account().vpnUsername)});
        showScreen();
        screen_->presentSwitchAccount();
        runUntilIdle();
        auto* sheet = picker();
        ASSERT_NE(sheet, nullptr);
        // Scripted just before the choice is made, so the reply meets the password request that
        // the Switch button sends.
        if (!c.replies.empty()) backend_->script(passwordRoute, c.replies);
        sheet->tableView()->setCurrentRow(1);
        ASSERT_TRUE(sheet->switchButton()->isEnabled());
        sheet->switchButton()->click();
        // Read directly after the click, with no waiting, so the reply cannot have stored it. It
        // must hold in the failing cases as well.
        EXPECT_EQ(User::makeStandard().vpnUsername(), backend_->account().vpnUsername) << "stored before the fetch";
        if (c.signedIn) {
            EXPECT_TRUE(waitFor([&] { return signedInWithPassword(); }));
            EXPECT_TRUE(alertTitle().isEmpty());
        } else if (!c.alertKey) {
            // The recorded sheet opens no window, so it is looked for in the fixture's list and
            // not through alertMessage().
            EXPECT_TRUE(waitFor([&] { return sheets_->showed("consent"); })) << "the e-mail move is asked for";
            EXPECT_FALSE(User::makeStandard().loggedIn());
        } else {
            ASSERT_TRUE(waitFor([&] { return !alertMessage().isEmpty(); }));
            EXPECT_EQ(alertMessage(), Strings::localized(c.alertKey));
            EXPECT_FALSE(User::makeStandard().loggedIn());
        }
        // The following case looks for its picker and its alert on this same window, which
        // therefore has to be free again.
        if (auto* attached = window_->attachedSheet()) window_->endSheet(attached);
        runUntilIdle();
    }
}

TEST_F(SignInScreenTest, RetryAfterAFailedPasswordFetchesTheSameAccountAgain) {
    storeAccounts({account(backend_->account().vpnUsername)});
    showScreen();
    // One refusal is scripted and used up by the first fetch; the retry then meets the backend's
    // normal answer.
    backend_->script(passwordRoute, {LocalBackend::json(500, LocalBackend::envelope(500, "Server error"))});
    screen_->didSelectAccount(account(backend_->account().vpnUsername));
    ASSERT_TRUE(waitFor([&] { return alertMessage() == Strings::localized("vpn.password.failed"); }));
    ASSERT_TRUE(appkit::testing::pressAlertButton(window_.get(), 0));
    EXPECT_TRUE(waitFor([&] { return signedInWithPassword(); }));
    // Two requests in total, the refused one and the retry: the password came from a second fetch,
    // and nothing asked a third time.
    EXPECT_EQ(backend_->received(passwordRoute).size(), 2u);
}

TEST_F(SignInScreenTest, CancellingThePickerSignsOutAndKeepsTheDataStoreVersion) {
    auto user = User::makeStandard();
    // Signed in beforehand, so that the cancel has something to undo. This also makes the screen
    // run the start-up checks, which is why the test waits for them below.
    user.setLoggedIn(true);
    user.setIsUserNotMigratedToFA(false);
    storeAccounts({account("first_user"), account("second_user")});
    AppPreferences::makeStandard().setDataStoreVersion(1);
    showScreen();
    ASSERT_TRUE(waitFor([&] { return !screen_->requestInProcess(); })) << "the start-up checks end first";
    screen_->presentSwitchAccount();
    runUntilIdle();
    ASSERT_NE(picker(), nullptr);
    picker()->cancelButton()->click();
    runUntilIdle();
    EXPECT_FALSE(User::makeStandard().loggedIn());
    EXPECT_EQ(picker(), nullptr);
    const auto version = AppPreferences::makeStandard().dataStoreVersion();
    // Checked for a value before it is read: signing out must leave a version stored, and it must
    // be the one from the bundle's configuration.
    ASSERT_TRUE(version);
    EXPECT_EQ(*version, *BundleConfiguration::dataStoreVersion());
}

}  // namespace
}  // namespace korvex::test
