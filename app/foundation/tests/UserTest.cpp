/*
 * Checks the User object against real stores: what its construction changes, how settings are read
 * and written, what clearing an account leaves behind, and how links to the member area are built.
 * Ordinary settings live in the defaults under the UserPreferences prefix, while passwords and the
 * Firestore token are expected to stay out of that file. Tests often write raw keys first and then
 * ask User, or call User and compare the file on disk. Several make a second User to show that
 * state lives in the stores and not in the object.
 */
#include <gtest/gtest.h>

#include "StoreFixture.h"
#include "foundation/CodingUtilities.h"
#include "foundation/Log.h"
#include "foundation/User.h"

using namespace korvex;

namespace {

class UserTest : public test::StoreFixture {
protected:
    // Passed to memberAreaURL as its last argument, and hashed behind the uuid to form the token
    // parameter of the link.
    static constexpr std::string_view Token = "QWERTY";
    // Already carries a query, so further parameters have to be joined with an ampersand and not a
    // second question mark.
    const std::string link = "https://members.example.test/applinks/renew?version=3.4.1%20(27)&platform=mac";
};

}  // namespace

TEST_F(UserTest, ConstructionRegistersRememberMeAndDropsLegacyPasswords) {
    (void)defaults_->set("UserPreferences.vpnPassword", "legacy-secret");
    (void)defaults_->set("UserPreferences.loginPassword", "legacy-secret");
    // The old password entries are planted before this line because construction itself is what
    // removes them.
    auto user = User::makeStandard();
    EXPECT_FALSE(defaults_->object("UserPreferences.vpnPassword"));
    EXPECT_FALSE(defaults_->object("UserPreferences.loginPassword"));
    EXPECT_TRUE(user.rememberMe());
    EXPECT_TRUE(user.isUserNotMigratedToFA());
    EXPECT_TRUE(user.isUserNotMigratedToEmail());
    // Read through a second instance, which shows that the flags were written to the file and are
    // not just defaults held in memory.
    EXPECT_EQ(onDisk().at("UserPreferences.isUserNotMigratedToFA"), foundation::Value(true));
    EXPECT_EQ(onDisk().at("UserPreferences.isUserNotMigratedToEmail"), foundation::Value(true));
}

TEST_F(UserTest, LoggedInStampsTimeOnlyWhenTrueAndAlwaysPosts) {
    auto user = User::makeStandard();
    (void)defaults_->set("user.verifiedEmail", "x@example.test");
    // Signing out neither stamps a time nor touches the verified address. Signing in below does
    // both, setting the one and removing the other.
    user.setLoggedIn(false);
    EXPECT_FALSE(user.loggedInTime());
    EXPECT_TRUE(defaults_->object("user.verifiedEmail"));
    user.setLoggedIn(true);
    EXPECT_TRUE(user.loggedInTime());
    EXPECT_FALSE(defaults_->object("user.verifiedEmail"));
    auto notes = posted();
    // Exactly two, one for each call: the false one is posted although nobody was signed in, and
    // construction posts nothing.
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].name, "UserPreferences.LoggedInChanged");
    // The new state travels as a bool inside std::any. Another type, even int, would make the cast
    // throw.
    EXPECT_EQ(std::any_cast<bool>(notes[0].object), false);
    EXPECT_EQ(std::any_cast<bool>(notes[1].object), true);
}

TEST_F(UserTest, StatusAndClientTypeReadExactly) {
    auto user = User::makeStandard();
    EXPECT_EQ(user.status(), User::Status::Unknown);
    (void)defaults_->set("UserPreferences.status", "active");
    EXPECT_EQ(user.status(), User::Status::Active);
    (void)defaults_->set("UserPreferences.status", "Active");
    // The match is exact, so a capital letter is enough to make a stored status unknown.
    EXPECT_EQ(user.status(), User::Status::Unknown);
    user.setStatus(User::Status::In_active);
    EXPECT_EQ(defaults_->string("UserPreferences.status"), "in-active");
    user.setClientType(ClientType::trial);
    // A new User sees the value, so it was saved and not only kept in the first object.
    EXPECT_EQ(User::makeStandard().clientType(), ClientType::trial);
    EXPECT_EQ(rawValue(AppScreen::SupportTicket), "Support Ticket");
}

TEST_F(UserTest, ClearAccountDataLeavesExactlyItsSurvivors) {
    // Created before the User, so that the log lines of construction and of the setters are
    // captured too.
    foundation::LogCapture capture;
    auto user = User::makeStandard();
    // Fills the settings with values that differ from the state after clearing wherever a reset is
    // expected. An entry that is merely left alone therefore shows up in the comparison.
    const std::vector<std::pair<std::string, foundation::Value>> everything{
        {"vpnUsername", "vpn-alice"}, {"uuid", "u-1"}, {"loginUsername", "alice@example.test"},
        {"loginMethod", "email"}, {"email", "alice@example.test"}, {"username", "alice"}, {"clientId", 1234},
        {"apiToken", "api-token-secret"}, {"billingCycle", "monthly"}, {"billingPlan", "plan"},
        {"paymentGateway", "stripe"}, {"recurringGateway", true}, {"autoRecurring", 1}, {"signUpDate", "2020-01-01"},
        {"expiryDate", "2027-01-01"}, {"expiryReason", "none"}, {"gracePeriodExpiry", "2027-02-01"},
        {"graceDaysRemaining", 5}, {"gracePeriod", true}, {"sku", "sku-1"}, {"recurlyUser", true},
        {"desiredOutcomeAchieved", true}, {"renewalInvoiceGenerated", true},
        {"activeAddons", foundation::Array{}}, {"status", "active"}, {"clientType", "paid"}, {"loggedIn", true},
        {"loggedInTime", 1700000000.0}, {"rememberMe", true}, {"isUserNotMigratedToFA", false},
        {"isUserNotMigratedToEmail", false}, {"readNotificationsFromFirestoreCache", false},
        {"unreadNotificationCount", 9}, {"passwordManager", true}, {"authenticatedViaLogin", true},
        {"supportTicketNo", "T-1"}};
    for (const auto& [name, value] : everything) (void)defaults_->set("UserPreferences." + name, value);
    (void)defaults_->set("1234.vpnAccounts", foundation::Array{});
    (void)defaults_->set("vpn-alice.enableIKS", true);
    (void)defaults_->set("AppPreference.hideFromDock", true);
    // These three go to the keychain, and none of them may appear in the file compared below.
    // Their texts share the word secret, which the log check at the end searches for.
    user.setVpnPassword("vpn-password-secret");
    user.setLoginPassword("login-password-secret");
    user.setFirestoreToken("firestore-token-secret");
    // Forgets what the preparation may have posted, so that the later count covers
    // clearAccountData alone.
    clearPosted();

    user.clearAccountData();

    // The full content expected on disk. Some keys vanish, such as uuid, email and apiToken; some
    // are reset, such as clientId from 1234 to 0 and autoRecurring from 1 to 2; others keep their
    // value, such as sku. The account list under the client id goes as well, while the setting
    // under the VPN user name stays.
    const std::map<std::string, foundation::Value> expected{
        {"UserPreferences.loginUsername", "alice@example.test"},
        {"UserPreferences.username", "alice"},
        {"UserPreferences.clientId", 0},
        {"UserPreferences.billingCycle", ""},
        {"UserPreferences.paymentGateway", ""},
        {"UserPreferences.recurringGateway", false},
        {"UserPreferences.autoRecurring", 2},
        {"UserPreferences.expiryReason", ""},
        {"UserPreferences.gracePeriodExpiry", ""},
        {"UserPreferences.graceDaysRemaining", 0},
        {"UserPreferences.gracePeriod", false},
        {"UserPreferences.sku", "sku-1"},
        {"UserPreferences.recurlyUser", true},
        {"UserPreferences.desiredOutcomeAchieved", true},
        {"UserPreferences.renewalInvoiceGenerated", true},
        {"UserPreferences.status", "unknown"},
        {"UserPreferences.clientType", "unknown"},
        {"UserPreferences.loggedIn", false},
        {"UserPreferences.loggedInTime", 1700000000.0},
        {"UserPreferences.rememberMe", true},
        {"UserPreferences.isUserNotMigratedToFA", true},
        {"UserPreferences.isUserNotMigratedToEmail", true},
        {"UserPreferences.readNotificationsFromFirestoreCache", true},
        {"UserPreferences.unreadNotificationCount", 0},
        {"UserPreferences.passwordManager", true},
        {"UserPreferences.authenticatedViaLogin", true},
        {"UserPreferences.supportTicketNo", "T-1"},
        {"vpn-alice.enableIKS", true},
        {"AppPreference.hideFromDock", true},
    };
    auto disk = onDisk();
    using Map = std::map<std::string, foundation::Value>;
    // Comparing whole maps also catches a key that should have been removed, which checks of
    // single keys would miss.
    EXPECT_EQ(Map(disk.begin(), disk.end()), expected);
    EXPECT_FALSE(user.vpnPassword());
    // The login password and the login name survive because rememberMe is on. The VPN password
    // does not depend on that choice.
    EXPECT_EQ(user.loginPassword(), "login-password-secret");
    EXPECT_FALSE(user.firestoreToken());
    EXPECT_EQ(postedNames(), std::vector<std::string>{"UserPreferences.LoggedInChanged"});
    EXPECT_EQ(std::any_cast<bool>(posted()[0].object), false);

    (void)defaults_->set("UserPreferences.rememberMe", false);
    // The second pass runs with rememberMe off: now the login name and password go too, and the
    // setting itself reads true again.
    user.clearAccountData();
    EXPECT_FALSE(defaults_->object("UserPreferences.loginUsername"));
    EXPECT_FALSE(user.loginPassword());
    EXPECT_EQ(defaults_->object("UserPreferences.rememberMe"), foundation::Value(true));

    // Holds for both passes and the setters: no captured line may contain any of the planted
    // secrets.
    for (const auto& line : capture.lines())
        for (const char* secret : {"secret"}) EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

TEST_F(UserTest, KeychainItemsAreNamedByTheBundleIdentifier) {
    auto user = User::makeStandard();
    user.setVpnPassword("pw");
    keychain::Keychain raw("", keychainStore_);
    // Reads the shared store directly to pin the item's full name: UserPreferences, the bundle
    // identifier, a dot and the field. Changing any part would leave existing items unreachable.
    EXPECT_EQ(raw.get("UserPreferencescom.korvexvpn.test.vpnPassword").value(), "pw");
    EXPECT_EQ(User::makeStandard().vpnPassword(), "pw");
}

TEST_F(UserTest, MemberAreaLinkByLoginMethod) {
    auto user = User::makeStandard();
    // The expected token is the MD5 of the uuid followed directly by the fixed text, here
    // u-1QWERTY.
    const std::string digest = md5Hex("u-1" + std::string(Token));
    const std::string prefix = "https://members.example.test/applinks/renew?version=3.4.1%20(27)&platform=mac";
    struct Case {
        const char* name;
        std::optional<LoginMethod> method;
        std::optional<std::string> storedLogin;
        bool rememberMe;
        std::optional<std::string> uuid;
        std::string expected;
    };
    // A method that is passed in decides alone: Username gives the short link even though an
    // e-mail address is stored. Without one, the stored login counts only if rememberMe is on and
    // it passes as an e-mail address, which the capital in the domain prevents. A missing uuid is
    // not an error; it leaves the parameter empty and the hash covers the fixed text alone.
    const Case cases[] = {
        {"e-mail", LoginMethod::Email, std::nullopt, true, "u-1",
         prefix + "&sUsername=vpn1&uuid=u-1&token=" + digest},
        {"user name", LoginMethod::Username, "alice@example.test", true, "u-1", prefix + "&sUsername=vpn1"},
        {"no method, stored e-mail", std::nullopt, "alice@example.test", true, "u-1",
         prefix + "&sUsername=vpn1&uuid=u-1&token=" + digest},
        {"no method, capital domain", std::nullopt, "alice@Example.test", true, "u-1", prefix + "&sUsername=vpn1"},
        {"no method, remember-me off", std::nullopt, "alice@example.test", false, "u-1", prefix + "&sUsername=vpn1"},
        {"no sign-in at all", std::nullopt, std::nullopt, true, "u-1", prefix + "&sUsername=vpn1"},
        {"no uuid", LoginMethod::Email, std::nullopt, true, std::nullopt,
         prefix + "&sUsername=vpn1&uuid=&token=" + md5Hex(Token)},
    };
    // Both settings are written anew for each case, so no row depends on the one before it.
    for (const auto& c : cases) {
        (void)defaults_->set("UserPreferences.loginUsername",
                             c.storedLogin ? foundation::Value(*c.storedLogin) : foundation::Value());
        (void)defaults_->set("UserPreferences.rememberMe", c.rememberMe);
        EXPECT_EQ(user.memberAreaURL(link, "vpn1", c.uuid, c.method, "", std::nullopt, Token), c.expected) << c.name;
    }
    // The path is joined to the base with a slash. A missing user name leaves a bare sUsername
    // without an equals sign, the extra parameters follow in the map's sorted order, a before b,
    // and the space becomes %20.
    EXPECT_EQ(user.memberAreaURL("https://members.example.test/base", std::nullopt, std::nullopt, LoginMethod::Username,
                                 "applinks/tickets", std::map<std::string, std::string>{{"b", "2"}, {"a", "x y"}}, Token),
              "https://members.example.test/base/applinks/tickets?sUsername&a=x%20y&b=2");
    // Text that cannot be parsed as a URL comes back unchanged, with nothing appended.
    EXPECT_EQ(user.memberAreaURL("not a url", "vpn1", "u", LoginMethod::Email, "", std::nullopt, Token), "not a url");
}
