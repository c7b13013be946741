/*
 * Drives sign-in against the fixture's scripted backend and checks what is stored, sent and
 * announced. The web tests pass a redirect from the identity server to UserAuthentication; where
 * the whole sign-in is wanted, its result goes on to the login model, which leaves the user logged
 * in. Others work on the OAuth grant directly, or sign in with a password. Replies arrive
 * asynchronously, so a test starts a step, pumps with runUntil until a result or the logged-in
 * flag appears, then checks. The backend's request log grows through a test, so checks compare
 * counts before and after or read the latest entry.
 */
#include "SignInFixture.h"

namespace korvex::testing {
namespace {

class WebSignInTest : public SignInFixture {};

// One account status as the profile reports it, with the alerts that sign-in must show for it. An
// expired account still signs in fully; only the alert list differs.
struct AccountCase {
    std::string status;
    std::vector<std::string> alerts;
};

TEST_F(WebSignInTest, CallbackToCompleteLoginStoresTokensAccountPasswordAndCredentialInOrder) {
    for (const auto& c : std::vector<AccountCase>{{"active", {}}, {"expired", {"userExpired"}}}) {
        SCOPED_TRACE(c.status);
        auto profile = backend_->demoProfile();
        // The status is changed in the profile before it is scripted, so the rest of the profile
        // stays the demo account's and both passes can share the checks below.
        profile["status"] = c.status;
        backend_->script("/user/profile", {support::LocalBackend::json(200, {{"body", profile}})});
        // The wait below ends on loggedIn, which the first pass leaves true, so without this reset
        // the second pass would stop waiting at once. The recorded posts, alerts and delegate
        // calls are compared as whole lists and must start empty too.
        User::makeStandard().setLoggedIn(false);
        posted_.clear();
        alerts_->shown.clear();
        delegate_->calls.clear();

        auto authentication = makeAuthentication();
        auto model = makeLoginModel(authentication);
        std::optional<UserAuthentication::AuthenticationCase> outcome;
        // The result is kept before it is handed on, because the wait watches the logged-in flag,
        // which is set further along, and not the outcome itself.
        authentication->handleAuthorizationCallback(redirectFromIdentityServer(), [&](auto result) {
            outcome = result;
            model->handleAuthenticationCase(result);
        });
        runUntil([&] { return User::makeStandard().loggedIn(); });

        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->kind, UserAuthentication::AuthenticationCase::SingleSubscription);
        EXPECT_EQ(AppManager::shared().obn_accessToken(), backend_->currentAccessToken());
        auto user = User::makeStandard();
        EXPECT_EQ(user.vpnUsername(), backend_->account().vpnUsername);
        EXPECT_EQ(user.vpnPassword(), backend_->account().vpnPassword);
        EXPECT_EQ(user.email(), backend_->account().email);
        EXPECT_EQ(user.loginMethod(), "email");
        EXPECT_EQ(user.clientId(), 1001);
        EXPECT_EQ(User::rawValue(user.status()), c.status);
        EXPECT_FALSE(user.isUserNotMigratedToFA());
        EXPECT_FALSE(user.isUserNotMigratedToEmail());
        // Nothing in the loop empties the preserved accounts, so the second pass also checks that
        // signing in again with the same account adds no second entry.
        ASSERT_EQ(PreservedPreferences::makeStandard().vpnAccounts().size(), 1u);
        EXPECT_EQ(control_->credentialUsername(), backend_->account().vpnUsername);
        // Compared as a vector, so the order counts and a repeated or absent notification fails as
        // well.
        EXPECT_EQ(postedAmong({"VPNAccountDidChangeNotification", "PreferencesRefreshed", "ShowDashboard",
                               "FetchNotifications", "UserPreferences.LoggedInChanged"}),
                  (std::vector<std::string>{"VPNAccountDidChangeNotification", "PreferencesRefreshed", "ShowDashboard",
                                            "FetchNotifications", "UserPreferences.LoggedInChanged"}));
        EXPECT_EQ(alerts_->shown, c.alerts);
        EXPECT_EQ(delegate_->calls, (std::vector<std::string>{"busy", "idle"}));

        // The log still holds the first pass's requests, so the last entry is the one this pass
        // made.
        const auto exchange = backend_->received("/auth/token").back();
        const auto body = nlohmann::json::parse(exchange.body);
        EXPECT_EQ(body["realm"], "KorvexVPN");
        EXPECT_EQ(body["redirect_uri"], whiteLabelCallback);
        const auto password = backend_->received("/vpn/account/password").back();
        EXPECT_EQ(password.params.find("username")->second, backend_->account().vpnUsername);
        EXPECT_EQ(password.params.find("device_type")->second, "mac");
    }
    // Checked after the loop: two sign-ins, two events.
    EXPECT_EQ(tracking_->events("app_route_web_login").size(), 2u);
}

struct CallbackCase {
    std::string name;
    // Builds the callback from the identity server's redirect.
    std::function<std::string(const std::string& redirect, const std::string& code, const std::string& state)> callback;
    // Decides both expectations: true means one token request and a SingleSubscription outcome,
    // false means no request at all and UserInfoError.
    bool exchanged;
};

TEST_F(WebSignInTest, OnlyACallbackWithTheSentStateAndANamedCodeIsExchanged) {
    // The order of the two parameters must not matter, while a wrong or absent state, or an absent
    // or empty code, must stop the callback before anything is sent.
    const std::vector<CallbackCase> cases{
        {"state then code", [](auto&, auto& code, auto& state) { return "korvexvpn://home?state=" + state + "&code=" + code; }, true},
        {"code then state", [](auto&, auto& code, auto& state) { return "korvexvpn://home?code=" + code + "&state=" + state; }, true},
        {"foreign state", [](auto&, auto& code, auto&) { return "korvexvpn://home?code=" + code + "&state=forged"; }, false},
        {"no state", [](auto&, auto& code, auto&) { return "korvexvpn://home?code=" + code; }, false},
        {"no code", [](auto&, auto&, auto& state) { return "korvexvpn://home?state=" + state; }, false},
        {"empty code", [](auto&, auto&, auto& state) { return "korvexvpn://home?state=" + state + "&code="; }, false},
        {"no query", [](auto&, auto&, auto&) { return std::string("korvexvpn://home"); }, false},
        {"refused", [](auto&, auto&, auto& state) { return "korvexvpn://home?error=access_denied&state=" + state; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken as a baseline because earlier cases have already added their own exchanges to the
        // count.
        const auto before = requests("/auth/token");
        // Each case gets its own redirect, since a code can be traded only once and the two
        // accepted cases use theirs up.
        const auto redirect = redirectFromIdentityServer();
        std::string code, state;
        const auto parts = URLComponents::parse(redirect);
        ASSERT_TRUE(parts);
        for (const auto& [name, value] : parts->queryItems()) {
            if (name == "code") code = value.value_or("");
            if (name == "state") state = value.value_or("");
        }
        auto authentication = makeAuthentication();
        std::optional<UserAuthentication::AuthenticationCase> outcome;
        authentication->handleAuthorizationCallback(c.callback(redirect, code, state), [&](auto result) { outcome = result; });
        runUntil([&] { return outcome.has_value(); });
        EXPECT_EQ(requests("/auth/token") - before, c.exchanged ? 1u : 0u);
        EXPECT_EQ(outcome->kind, c.exchanged ? UserAuthentication::AuthenticationCase::SingleSubscription
                                             : UserAuthentication::AuthenticationCase::UserInfoError);
    }
    // A callback when no sign-in was started is refused too.
    auto authentication = makeAuthentication();
    std::optional<UserAuthentication::AuthenticationCase> outcome;
    authentication->handleAuthorizationCallback("korvexvpn://home?code=x&state=y", [&](auto result) { outcome = result; });
    // No runUntil comes first: with no request to wait for, the refusal must be delivered before
    // handleAuthorizationCallback returns.
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, UserAuthentication::AuthenticationCase::UserInfoError);
}

TEST_F(WebSignInTest, FailedExchangeUnreadableTokenReplyOrProfileEndInUserInfoError) {
    struct Case {
        std::string name;
        std::string path;
        support::ScriptedResponse reply;
        // True only when the exchange itself worked and the profile failed afterwards: the tokens
        // are then kept although the outcome is an error.
        bool tokensSaved;
        std::size_t profileRequests;
    };
    // The first three cases fail at the token step, so the profile is never requested. The last
    // replies 200 with an empty body object, so it is the content and not the HTTP status that
    // makes the profile unusable.
    const std::vector<Case> cases{
        {"exchange refused", "/auth/token", refusal(400, 422, "Invalid code"), false, 0},
        {"token reply not ciphertext", "/auth/token",
         support::LocalBackend::json(200, support::LocalBackend::envelope(200, "OK", nlohmann::json{{"code", "bm90IHNlYWxlZA=="}})),
         false, 0},
        {"token reply without code", "/auth/token",
         support::LocalBackend::json(200, support::LocalBackend::envelope(200, "OK", nlohmann::json{{"code", nullptr}})),
         false, 0},
        {"profile refused", "/user/profile", support::LocalBackend::json(200, {{"body", nlohmann::json::object()}}), true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The check below only asks whether a token is present, so each case has to start with
        // none.
        AppManager::shared().clearTokens();
        backend_->script(c.path, {c.reply});
        const auto profiles = requests("/user/profile");
        auto authentication = makeAuthentication();
        std::optional<UserAuthentication::AuthenticationCase> outcome;
        authentication->handleAuthorizationCallback(redirectFromIdentityServer(), [&](auto result) { outcome = result; });
        runUntil([&] { return outcome.has_value(); });
        EXPECT_EQ(outcome->kind, UserAuthentication::AuthenticationCase::UserInfoError);
        ASSERT_TRUE(outcome->error);
        EXPECT_EQ(!AppManager::shared().obn_accessToken().empty(), c.tokensSaved);
        EXPECT_EQ(requests("/user/profile") - profiles, c.profileRequests);
        // Holds for the last case too: saved tokens alone must not leave a VPN account behind.
        EXPECT_FALSE(User::makeStandard().vpnUsername());
    }
}

TEST_F(WebSignInTest, IdentityServerTradesACodeOnlyForItsOwnVerifier) {
    struct Case {
        std::string name;
        bool tamperVerifier;
        bool reuseCode;
        bool succeeds;
    };
    for (const auto& c : std::vector<Case>{{"own verifier", false, false, true},
                                           {"other verifier", true, false, false},
                                           {"code used twice", false, true, false}}) {
        SCOPED_TRACE(c.name);
        // The service hands out the same grant on each call, so the cases share it, and every one
        // begins with a new redirect and code.
        auto grant = oauth_->oauth();
        auto code = grant->handleRedirectURL(redirectFromIdentityServer());
        ASSERT_TRUE(code.has_value());
        // A second authorization gives the grant a new verifier, while the code kept above belongs
        // to the first one, so the exchange pairs a genuine code with the wrong verifier.
        if (c.tamperVerifier) {
            (void)grant->authorizeURL();
            (void)grant->handleRedirectURL(redirectFromIdentityServer());
        }
        // The optional separates "no reply yet" from "refused": the wait ends on either answer,
        // and success needs a JSON reply and no error.
        auto exchange = [&] {
            std::optional<bool> ok;
            grant->exchangeCodeForToken(*code, [&](auto json, auto error) { ok = json.has_value() && !error; });
            runUntil([&] { return ok.has_value(); });
            return *ok;
        };
        if (c.reuseCode) {
            // The first use must succeed; otherwise the refusal expected below could have some
            // cause other than reuse.
            ASSERT_TRUE(exchange());
        }
        EXPECT_EQ(exchange(), c.succeeds);
    }
}

TEST_F(WebSignInTest, AuthorizationAddressesAndSettings) {
    EXPECT_EQ(oauth_->authorizeURL(), "https://" + backend_->host() +
                                          "/oauth2/authorize?env=QA&client_id=----&response_type=code&redirect_uri=korvexvpn%3A%2F%2Fhome");
    EXPECT_EQ(oauth_->registerURL(), "https://" + backend_->host() +
                                         "/oauth2/register?env=QA&client_id=----&response_type=code&redirect_uri=korvexvpn%3A%2F%2Fhome");
    auto grant = oauth_->oauth();
    EXPECT_EQ(grant, oauth_->oauth());
    // Without the authenticatedViaLogin preference the grant opens the register address; the end
    // of this test sets it and expects the login address.
    EXPECT_EQ(grant->settings().authorizeUri, oauth_->registerURL());
    EXPECT_EQ(grant->settings().tokenUri, "https://" + backend_->host() + "/oauth2/token");
    EXPECT_EQ(grant->settings().scope, "offline_access");
    EXPECT_TRUE(grant->settings().usePkce);
    auto address = URLComponents::parse(*grant->authorizeURL());
    std::map<std::string, std::string> items;
    for (const auto& [name, value] : address->queryItems()) items[name] = value.value_or("");
    EXPECT_EQ(items["code_challenge_method"], "S256");
    // An S256 challenge is a 32-byte SHA-256 digest in unpadded base64url: 256 bits at 6 per
    // character round up to 43.
    EXPECT_EQ(items["code_challenge"].size(), 43u);
    EXPECT_GE(items["state"].size(), 32u);

    defaults_->set("UserPreferences.authenticatedViaLogin", true).value();
    // A separate service is built after the preference is set, because oauth_ already holds a
    // grant made for the register address.
    OAuthService viaLogin(backend_->host(), std::string(whiteLabelCallback), "QA", nullptr);
    EXPECT_EQ(viaLogin.oauth()->settings().authorizeUri, viaLogin.authorizeURL());
}

TEST_F(WebSignInTest, ClearTokensBlanksTheSessionAndTheClientsTokens) {
    signIn();
    auto grant = oauth_->oauth();
    // The client keeps tokens of its own apart from the session's, so both are filled to show that
    // one call clears both.
    grant->setAccessToken("iat-x");
    grant->setRefreshToken("irt-x");
    (void)defaults_->set("customer_id", "1001");
    oauth_->clearTokens();
    EXPECT_EQ(AppManager::shared().obn_accessToken(), "");
    EXPECT_EQ(AppManager::shared().obn_refreshToken(), "");
    EXPECT_EQ(AppManager::shared().obn_expiry(), 0);
    EXPECT_EQ(AppManager::shared().obn_refreshToken_expiry(), 0);
    // Cleared differently from the session above: there the tokens become empty strings and the
    // expiries 0, here the client holds no value at all, and its keychain entry must be gone as
    // well.
    EXPECT_FALSE(grant->accessToken());
    EXPECT_FALSE(grant->refreshToken());
    EXPECT_FALSE(keychain::Keychain("OAuth2.").get("refreshToken").value());
}

TEST_F(WebSignInTest, PasswordSignInRunsTheWholeRoadForTheDemoRun) {
    auto model = makeLoginModel(makeAuthentication());
    // The sign-in is given the login model itself, so unlike the web test the completion only
    // records the result.
    PasswordSignIn signIn(networking_->sharedClient(), model);
    std::optional<UserAuthentication::AuthenticationCase> outcome;
    signIn.signIn(backend_->account().email, backend_->account().loginPassword, [&](auto result) { outcome = result; });
    runUntil([&] { return User::makeStandard().loggedIn(); });
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, UserAuthentication::AuthenticationCase::SingleSubscription);
    EXPECT_EQ(User::makeStandard().vpnPassword(), backend_->account().vpnPassword);

    std::optional<UserAuthentication::AuthenticationCase> refused;
    signIn.signIn(backend_->account().email, "wrong", [&](auto result) { refused = result; });
    // Waits on the result and not on loggedIn, which is still true from the first sign-in. A wrong
    // password ends in AuthError, where the web failures end in UserInfoError.
    runUntil([&] { return refused.has_value(); });
    EXPECT_EQ(refused->kind, UserAuthentication::AuthenticationCase::AuthError);
}

}  // namespace
}  // namespace korvex::testing
