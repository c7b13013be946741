/*
 * Checks what the login model does once the account situation is known: which busy and idle calls
 * and alerts it makes, which requests it sends, and what is stored for the user afterwards. The
 * fixture supplies a signed-in session, a recording delegate and recording alerts, and the local
 * backend answers from a script or, where none is left, with its own reply. The large table runs
 * its rows one after another on the same fixture, so stored values and recordings are reset at the
 * start of each row. Further tests cover the failure event of the password fetch, the saved login
 * and the strict decoding of the login reply.
 */
#include "SignInFixture.h"

namespace korvex::testing {
namespace {

using Auth = UserAuthentication::AuthenticationCase;

class LoginModelTest : public SignInFixture {
protected:
    // The base set-up comes first because signing in uses the backend and client it creates.
    void SetUp() override {
        SignInFixture::SetUp();
        signIn();
        User::makeStandard().setUuid("uuid-1");
    }
    // The first account carries the name the backend knows, which lets a test see that the first
    // one was picked. Later entries share another name, and a count of 0 stores an empty list.
    void storeAccounts(std::size_t count) {
        std::vector<VPNAccount> accounts;
        for (std::size_t i = 0; i < count; ++i)
            accounts.push_back({.username = i == 0 ? backend_->account().vpnUsername : "second_user",
                                .status = "active",
                                .billingCycle = "Annually",
                                .paymentGateway = "demo",
                                .expiryDate = "2030-01-01",
                                .expiryReason = ""});
        PreservedPreferences::makeStandard().setVpnAccounts(accounts);
    }
};

// One row: the situation given to the model, the replies scripted for it and the state expected
// once things are quiet.
struct ModelCase {
    std::string name;
    Auth::Kind kind;
    std::size_t accounts;
    // Replies are used up in order, and a path whose script has run out gets the backend's normal
    // answer. So one scripted failure can be followed by a success on the same path.
    std::vector<std::pair<std::string, std::vector<support::ScriptedResponse>>> script;
    bool chooseLogout;
    std::vector<std::string> delegateCalls;
    std::vector<std::string> alerts;
    bool loggedIn;
    // Counts are increases during the row, not totals. An entry of 0 states that the path must not
    // be called.
    std::map<std::string, std::size_t> requests;
    // Left empty, the flag is not checked for this row.
    std::optional<bool> notMigratedToEmailAfter = std::nullopt;
};

TEST_F(LoginModelTest, AccountDecisionDrivesBusyIdleAlertsAndCompletion) {
    const auto notMoved = refusal(400, 1046, "Please move to e-mail");
    const auto down = support::ScriptedResponse{.status = 503, .body = "{}"};
    // The reply itself is a success, but its password cannot be decrypted. That ends in alert code
    // 2, where the 503 gives code 1.
    const auto undecryptable = support::LocalBackend::json(200, {{"body", {{"password", "bm90IHJzYQ=="}}}});
    const std::string password = "/vpn/account/password";
    const std::string migrate = "/user/migrateemail/v3";
    // In the migration row the first password request is refused with 1046, the user consents, the
    // migration request succeeds and the password is fetched again. That makes two password
    // requests, one migration request and two busy/idle pairs. Choosing logout instead stops after
    // the first password request.
    const std::vector<ModelCase> cases{
        {"no subscription completes", Auth::NoSubscription, 0, {}, false, {}, {"noSubscription"}, true, {{password, 0}}},
        {"multiple subscriptions open the picker", Auth::MultipleSubscription, 2, {}, false, {"switchAccount"}, {}, false,
         {{password, 0}}},
        {"user info error does nothing", Auth::UserInfoError, 1, {}, false, {}, {}, false, {{password, 0}}},
        {"single subscription without accounts stays idle", Auth::SingleSubscription, 0, {}, false, {}, {}, false,
         {{password, 0}}},
        {"single subscription signs in with the first account", Auth::SingleSubscription, 2, {}, false, {"busy", "idle"}, {},
         true, {{password, 1}}, false},
        {"other password failure shows its alert and stays", Auth::SingleSubscription, 1, {{password, {down}}}, false,
         {"busy", "idle"}, {"vpnPasswordFailed:1"}, false, {{password, 1}}},
        {"undecryptable password shows the alert and stays", Auth::SingleSubscription, 1, {{password, {undecryptable}}},
         false, {"busy", "idle"}, {"vpnPasswordFailed:2"}, false, {{password, 1}}},
        {"1046 proceeds to migration and completes", Auth::SingleSubscription, 1, {{password, {notMoved}}}, false,
         {"busy", "idle", "busy", "idle"}, {"migrationConsent:Dashboard"}, true, {{password, 2}, {migrate, 1}}, false},
        {"1046 then logout ends the run", Auth::SingleSubscription, 1, {{password, {notMoved}}}, true,
         {"busy", "idle", "busy", "idle"}, {"migrationConsent:Dashboard"}, false, {{password, 1}, {migrate, 0}}, true},
        {"1046 and a failed migration stays", Auth::SingleSubscription, 1,
         {{password, {notMoved}}, {migrate, {refusal(200, 500, "Server error")}}}, false, {"busy", "idle", "busy", "idle"},
         {"migrationConsent:Dashboard"}, false, {{password, 1}, {migrate, 1}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto user = User::makeStandard();
        user.setLoggedIn(false);
        user.setVpnUsername(std::nullopt);
        user.setVpnPassword(std::nullopt);
        // The flag starts as true, so a row that expects false proves that the run cleared it.
        user.setIsUserNotMigratedToEmail(true);
        storeAccounts(c.accounts);
        for (const auto& [path, replies] : c.script) backend_->script(path, replies);
        alerts_->chooseLogout = c.chooseLogout;
        alerts_->shown.clear();
        delegate_->calls.clear();
        std::map<std::string, std::size_t> before;
        // The backend keeps its record of requests across rows, so the count before the row is
        // needed to work out the row's own share.
        for (const auto& [path, count] : c.requests) before[path] = requests(path);

        auto model = makeLoginModel(makeAuthentication());
        model->handleAuthenticationCase({c.kind});
        settle();
        // The wait accepts more calls than expected as well. It only decides when to stop waiting,
        // and the exact comparisons below catch a surplus.
        runUntil([&] {
            for (const auto& [path, count] : c.requests)
                if (requests(path) - before[path] < count) return false;
            return delegate_->calls.size() >= c.delegateCalls.size() && alerts_->shown.size() >= c.alerts.size() &&
                   User::makeStandard().loggedIn() == c.loggedIn;
        });
        // A row that expects nothing meets the condition at once, and late calls could follow in
        // any row. Settling again gives them time to show up before the comparison.
        settle();

        EXPECT_EQ(delegate_->calls, c.delegateCalls);
        EXPECT_EQ(alerts_->shown, c.alerts);
        EXPECT_EQ(User::makeStandard().loggedIn(), c.loggedIn);
        for (const auto& [path, count] : c.requests) EXPECT_EQ(requests(path) - before[path], count) << path;
        if (c.notMigratedToEmailAfter) {
            EXPECT_EQ(User::makeStandard().isUserNotMigratedToEmail(), *c.notMigratedToEmailAfter);
        }
        // The row without a subscription also ends logged in, but it has no account whose
        // credentials could have been stored.
        if (c.loggedIn && c.accounts > 0) {
            EXPECT_EQ(User::makeStandard().vpnUsername(), backend_->account().vpnUsername);
            EXPECT_EQ(User::makeStandard().vpnPassword(), backend_->account().vpnPassword);
        }
    }
}

// A refused password fetch must report one event with the error code, and only the 1046 refusal
// may mark the user as not yet moved to e-mail.
TEST_F(LoginModelTest, VpnPasswordFailureEventAndFlag) {
    struct Case {
        std::string name;
        support::ScriptedResponse reply;
        std::int64_t code;
        bool flagAfter;
    };
    for (const auto& c : std::vector<Case>{{"1046", refusal(400, 1046, "Please move to e-mail"), 1046, true},
                                           {"server down", {.status = 503, .body = "{}"}, 1, false}}) {
        SCOPED_TRACE(c.name);
        // Starting from false shows that the fetch itself raised the flag.
        User::makeStandard().setIsUserNotMigratedToEmail(false);
        backend_->script("/vpn/account/password", {c.reply});
        tracking_->tracked.clear();
        auto authentication = makeAuthentication();
        std::optional<UserAuthentication::PasswordResult> result;
        authentication->fetchVPNPassword("demo_vpn_user", std::nullopt, std::nullopt, [&](auto r) { result = r; });
        runUntil([&] { return result.has_value(); });
        ASSERT_FALSE(result->has_value());
        EXPECT_EQ(result->error().kind, LoginError::UnableToFetchPassword);
        // For the refusal the code is the server's own 1046. The 503 has an empty object as its
        // body and is reported as 1.
        EXPECT_EQ(result->error().fetchErrorCode(), c.code);
        EXPECT_EQ(User::makeStandard().isUserNotMigratedToEmail(), c.flagAfter);
        auto events = tracking_->events("app_fail_fetch_account_info");
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0]["code"], foundation::Value(c.code));
        // The caller passes no value for the two optional arguments, and the event still carries
        // "login" and "email".
        EXPECT_EQ(events[0]["login_via"], foundation::Value(std::string("login")));
        EXPECT_EQ(events[0]["method"], foundation::Value(std::string("email")));
        EXPECT_EQ(events[0]["username"], foundation::Value(std::string("demo_vpn_user")));
    }
}

TEST_F(LoginModelTest, SavedLoginFillsTheFields) {
    auto model = makeLoginModel(makeAuthentication());
    std::vector<std::string> changed;
    model->setPropertyObserver([&](std::string_view property) { changed.emplace_back(property); });
    // Nothing is saved yet, so both fields stay empty, but the observer is told about both all the
    // same. That is why four changes are expected after two loads.
    model->loadSavedLogin();
    EXPECT_FALSE(model->username());
    EXPECT_FALSE(model->password());
    auto user = User::makeStandard();
    user.setLoginUsername("saved@korvexvpn.test");
    user.setLoginPassword("saved-login-secret");
    secrets_.push_back("saved-login-secret");
    model->loadSavedLogin();
    EXPECT_EQ(model->username(), "saved@korvexvpn.test");
    EXPECT_EQ(model->password(), "saved-login-secret");
    EXPECT_EQ(changed, (std::vector<std::string>{"username", "password", "username", "password"}));
}

TEST(LoginReplyTest, LoginReplyDecodesStrictly) {
    const auto valid = nlohmann::json::parse(R"({"client_id": 7, "uuid": "u", "is_migrated": true, "method": "email",
        "token": "t", "vpn_usernames": [{"username": "a", "status": "active", "billing_cycle": "b",
        "payment_gateway": "p", "expiry_date": "e", "expiry_reason": "r", "hosting_id": "h"}]})");
    auto model = LoginModel::LoginAPIResponseModel::decode(valid);
    EXPECT_EQ(model.method, LoginMethod::Email);
    ASSERT_EQ(model.usernames.size(), 1u);
    EXPECT_EQ(model.usernames[0].status, User::Status::Active);
    // Each change breaks one rule: an unknown method, a status outside the accepted spelling, a
    // missing token, and a number sent as text.
    const std::vector<std::function<void(nlohmann::json&)>> changes{
        [](auto& j) { j["method"] = "phone"; }, [](auto& j) { j["vpn_usernames"][0]["status"] = "Expired"; },
        [](auto& j) { j.erase("token"); }, [](auto& j) { j["client_id"] = "7"; }};
    for (const auto& change : changes) {
        // A fresh copy per change keeps the faults apart, so a throw belongs to this change alone.
        auto broken = valid;
        change(broken);
        EXPECT_THROW(LoginModel::LoginAPIResponseModel::decode(broken), DecodingError);
    }
}

}  // namespace
}  // namespace korvex::testing
