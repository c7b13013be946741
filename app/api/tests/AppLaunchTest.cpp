/*
 * Runs the checks made at app launch against many starting states and compares the one outcome
 * reported for each. A table row gives the stored preferences, the replies queued at the backend
 * and the answer to the migration alert. The test loop installs empty stores, signs in, applies
 * the row, runs the checks and then compares the outcome, request counts, alerts and stored
 * account. A second test follows one failed import more closely and then checks the banner for a
 * finished migration.
 */
#include "SignInFixture.h"

namespace korvex::testing {
namespace {

using Launch = UserAuthentication::AppLaunchCase;

// What the preferences hold before launch. The defaults describe a user with no migration pending
// and no name, password or account stored.
struct Stored {
    bool notMigratedToFA = false;
    // Has three states: true or false is written to the preferences, while an empty value leaves
    // the flag unset. The rows with an unset flag are those where launch has to ask the backend
    // first.
    std::optional<bool> notMigratedToEmail = false;
    std::optional<std::string> vpnUsername = std::nullopt;
    bool uuid = false;
    bool password = false;
    std::vector<std::string> accounts = {};  // billing cycles of accounts named like the demo user, or "other"
};

// One row of the table. The script queues replies by path, and requests gives how many calls each
// path must receive during the row; a path left out is not checked.
struct LaunchCase {
    std::string name;
    Stored stored;
    std::vector<std::pair<std::string, std::vector<support::ScriptedResponse>>> script;
    bool chooseLogout = false;
    Launch::Kind expected;
    std::map<std::string, std::size_t> requests;
    // Empty means that the flag is not checked after launch.
    std::optional<bool> notMigratedToEmailAfter = std::nullopt;
    // False means that the stored password is not checked, not that it must be absent.
    bool passwordStoredAfter = false;
    // Compared in every row, so the empty default demands that no alert appears.
    std::vector<std::string> alerts = {};
};

class AppLaunchTest : public SignInFixture {
protected:
    // All rows run inside one test body, so SetUp runs once for them all. This gives each row
    // empty defaults, an empty keychain and a new manager; the counter gives each defaults file
    // its own name, such as defaults-1.plist and then defaults-2.plist. The backend and client are
    // kept.
    void freshStores() {
        defaults_ = std::make_shared<foundation::UserDefaults>(home_.configHome() / fmt::format("defaults-{}.plist", ++stores_));
        foundation::UserDefaults::setStandard(defaults_);
        keychainStore_ = std::make_shared<keychain::MemoryStore>();
        keychain::Keychain::setDefaultStore(keychainStore_);
        AppManager::setShared(std::make_shared<AppManager>());
    }
    int stores_ = 0;
    void store(const Stored& s) {
        auto user = User::makeStandard();
        user.setIsUserNotMigratedToFA(s.notMigratedToFA);
        if (s.notMigratedToEmail) user.setIsUserNotMigratedToEmail(*s.notMigratedToEmail);
        user.setVpnUsername(s.vpnUsername);
        if (s.uuid) user.setUuid("uuid-1");
        if (s.password) user.setVpnPassword("stored-password");
        std::vector<VPNAccount> accounts;
        // The text "other" makes a monthly account of another user; any other text is the billing
        // cycle of an account that matches the backend's user. {"other", "Annually", "Monthly"}
        // thus gives one foreign account followed by two matching ones.
        for (const auto& entry : s.accounts) {
            const bool other = entry == "other";
            accounts.push_back({.username = other ? "someone_else" : backend_->account().vpnUsername,
                                .status = "active",
                                .billingCycle = other ? "Monthly" : entry,
                                .paymentGateway = "demo",
                                .expiryDate = "2030-01-01",
                                .expiryReason = ""});
        }
        PreservedPreferences::makeStandard().setVpnAccounts(accounts);
    }
};

const std::string password = "/vpn/account/password";
const std::string profile = "/user/profile";
const std::string importPath = "/user/importtoken";
const std::string migrate = "/user/migrateemail/v3";

std::vector<LaunchCase> launchCases() {
    // The kinds of failure must lead to different results: 1046 from the password request brings
    // up the migration question, while a 503 from the same request does not.
    const auto failed = refusal(200, 500, "Server error");
    const auto notMoved = refusal(400, 1046, "Please move to e-mail");
    const auto down = support::ScriptedResponse{.status = 503, .body = "{}"};
    // Must equal the user name of the backend's account, because store() gives that name to the
    // matching accounts.
    const std::string demo = "demo_vpn_user";
    // In rows with an unset e-mail flag the first password request is a probe and the second
    // fetches the password of the chosen account. The count is therefore 2 when launch goes on,
    // and 1 when a logout or a failed migration ends it. In "probe fails otherwise" the single
    // queued 503 is used up by the probe, so the second request succeeds and the user is signed in
    // without a migration. A count of 0 shows that a step was skipped.
    return {
        {"import pending and refused", {.notMigratedToFA = true}, {{importPath, {failed}}}, false, Launch::MigrateToFAError,
         {{importPath, 1}, {password, 0}}},
        {"import then ready account", {.notMigratedToFA = true, .vpnUsername = demo, .password = true}, {}, false,
         Launch::Authenticated, {{importPath, 1}, {"/oauth2/token", 1}, {password, 0}}},
        {"ready account sends nothing", {.vpnUsername = demo, .password = true}, {}, false, Launch::Authenticated,
         {{password, 0}, {profile, 0}}},
        {"user name without password or matching account", {.vpnUsername = demo, .accounts = {"other"}}, {}, false,
         Launch::InvalidUserDetails, {{password, 0}}},
        {"first of two matching accounts", {.vpnUsername = demo, .accounts = {"other", "Annually", "Monthly"}}, {}, false,
         Launch::Authenticated, {{password, 1}}, false, true},
        {"no user name but accounts", {.accounts = {"other"}}, {}, false, Launch::Authenticated, {{password, 0}, {profile, 0}}},
        {"profile fetch fails", {}, {{profile, {down}}}, false, Launch::UserInfoError, {{profile, 1}, {password, 0}}},
        {"profile unreadable", {}, {{profile, {support::LocalBackend::json(200, {{"body", nlohmann::json::object()}})}}},
         false, Launch::UserInfoError, {{profile, 1}}},
        {"profile goes on with its account", {}, {}, false, Launch::Authenticated, {{profile, 1}, {password, 1}}, false, true},
        {"probe confirms e-mail sign-in", {.notMigratedToEmail = std::nullopt, .vpnUsername = demo, .uuid = true, .accounts = {"Annually"}},
         {}, false, Launch::Authenticated, {{password, 2}}, false, true},
        {"probe fails otherwise", {.notMigratedToEmail = std::nullopt, .vpnUsername = demo, .uuid = true, .accounts = {"Annually"}},
         {{password, {down}}}, false, Launch::Authenticated, {{password, 2}, {migrate, 0}}, false, true},
        {"1046, proceed, 1422 counts as migrated",
         {.notMigratedToEmail = std::nullopt, .vpnUsername = demo, .uuid = true, .accounts = {"Annually"}},
         {{password, {notMoved}}, {migrate, {refusal(200, 1422, "Already migrated")}}}, false,
         Launch::Authenticated, {{password, 2}, {migrate, 1}}, false, true, {"migrationConsent:Dashboard"}},
        {"1046 then logout signs nobody in",
         {.notMigratedToEmail = std::nullopt, .vpnUsername = demo, .uuid = true, .accounts = {"Annually"}},
         {{password, {notMoved}}}, true, Launch::NotLoggedIn, {{password, 1}, {migrate, 0}}, true, false,
         {"migrationConsent:Dashboard"}},
        {"1046 and migration fails", {.notMigratedToEmail = std::nullopt, .vpnUsername = demo, .uuid = true, .accounts = {"Annually"}},
         {{password, {notMoved}}, {migrate, {failed}}}, false, Launch::MigrateToEmailError, {{password, 1}, {migrate, 1}},
         true, false, {"migrationConsent:Dashboard"}},
        {"password fetch of the chosen account fails", {.vpnUsername = demo, .accounts = {"Annually"}}, {{password, {down}}},
         false, Launch::VpnPasswordError, {{password, 1}}},
    };
}

TEST_F(AppLaunchTest, StoredStateAndBackendDecideTheOneCase) {
    for (const auto& c : launchCases()) {
        // Names the row in any failure message, since all rows share the same checks.
        SCOPED_TRACE(c.name);
        freshStores();
        // Signing in must follow freshStores, or the tokens would land in the stores of the
        // previous row.
        signIn();
        store(c.stored);
        for (const auto& [path, replies] : c.script) backend_->script(path, replies);
        alerts_->chooseLogout = c.chooseLogout;
        // The alert recorder is shared between rows, so what an earlier row showed is dropped.
        alerts_->shown.clear();
        // The backend keeps counting across rows, so each count is a difference: 5 password
        // requests before and 7 after make 2. It is taken after signIn, so nothing sent there is
        // included.
        std::map<std::string, std::size_t> before;
        for (const auto& [path, count] : c.requests) before[path] = requests(path);

        auto authentication = makeAuthentication();
        // A list and not a single value, so that a second report of an outcome would show up in
        // the size check.
        std::vector<Launch> outcomes;
        authentication->runAppLaunchChecks([&](Launch result) { outcomes.push_back(result); });
        runUntil([&] { return !outcomes.empty(); });
        settle();

        // Guards the access to the first element. A failure here leaves the whole test, so the
        // remaining rows do not run.
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0].kind, c.expected);
        for (const auto& [path, count] : c.requests) EXPECT_EQ(requests(path) - before[path], count) << path;
        auto user = User::makeStandard();
        if (c.notMigratedToEmailAfter) {
            EXPECT_EQ(user.isUserNotMigratedToEmail(), *c.notMigratedToEmailAfter);
        }
        if (c.passwordStoredAfter) {
            EXPECT_EQ(user.vpnPassword(), backend_->account().vpnPassword);
            // The cycle is fixed here, so a row that sets passwordStoredAfter must end on a yearly
            // account. With "Annually" and "Monthly" both matching, it also proves that the first
            // was taken.
            EXPECT_EQ(user.billingCycle(), "Annually");
            // The VPN control must hold credentials for the same user as the preferences.
            EXPECT_EQ(control_->credentialUsername(), backend_->account().vpnUsername);
        }
        EXPECT_EQ(alerts_->shown, c.alerts);
        // A reply left over would mean that launch never made the expected request, and it would
        // answer a request of a later row.
        for (const auto& [path, replies] : c.script) EXPECT_EQ(backend_->scriptedLeft(path), 0u) << path;
    }
}

TEST_F(AppLaunchTest, ImportFlagsAndMigrationBanner) {
    signIn();
    store({.notMigratedToFA = true});
    backend_->script(importPath, {refusal(200, 500, "Server error")});
    auto authentication = makeAuthentication();
    std::optional<Launch> outcome;
    authentication->runAppLaunchChecks([&](Launch result) { outcome = result; });
    runUntil([&] { return outcome.has_value(); });
    EXPECT_EQ(outcome->kind, Launch::MigrateToFAError);
    // The flag must survive a failed import, since it is what makes the next launch try the import
    // again.
    EXPECT_TRUE(User::makeStandard().isUserNotMigratedToFA());
    EXPECT_EQ(tracking_->events("app_request_swap_token").size(), 1u);

    // Forgets the notifications of the launch, so that the count below belongs to the banner
    // alone.
    posted_.clear();
    authentication->showMigrationComplete();
    EXPECT_EQ(postedAmong({"ShowNotification"}).size(), 1u);
    auto banner = tracking_->events("app_view_topbar");
    ASSERT_EQ(banner.size(), 1u);
    EXPECT_EQ(banner[0]["message"], foundation::Value(std::string(
                                        "Migration Complete You can use the app now. Check your email for further details")));
    EXPECT_EQ(banner[0]["primary_cta_title"], foundation::Value(std::string()));
    EXPECT_EQ(banner[0]["persistent"], foundation::Value(true));
}

}  // namespace
}  // namespace korvex::testing
