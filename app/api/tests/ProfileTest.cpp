/*
 * Covers the account profile from its JSON form to the stored user, and the sign-in to the hosted
 * backend that follows the account. Decoding is tested on small variations of one minimal
 * document, and storing is tested by reading the values back through a newly made user object.
 * Hosted-backend tests deliver login notifications directly to the service and count token
 * requests. Several tests change state that belongs to the whole process, such as environment
 * variables and the shared hosted backend, and put it back before they end.
 */
#include "SignInFixture.h"
#include "api/FirebaseService.h"
#include "api/ProfileModel.h"
#include "foundation/AppPreferences.h"
#include "foundation/Process.h"
#include "foundation/tests/SecretsFile.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include "foundation/testing/Prerequisite.h"

namespace korvex::testing {
namespace {

// Holds the mandatory keys and leaves out optional ones such as client_id, active_addons and
// grace_period. A case adds, changes or erases just the key it is about.
nlohmann::json profileJson() {
    return nlohmann::json::parse(R"({"client_name": "A", "email": "a@b.test", "phone_number": "", "signup_date": "2024-01-01",
        "billing_cycle": "Annually", "expiry_date": "2030-01-01", "status": "active", "vpn_username": "v",
        "client_type": "paid", "payment_gateway": {"name": "card", "recurring_gateway": 1, "auto_recurring": 1, "sku": "s"}})");
}

// Unknown keys are ignored and optional ones may be null. A missing mandatory key, or a value of
// another JSON type, makes decoding throw; a 1 is not accepted where a boolean belongs.
TEST(ProfileResponseModelTest, RequiredAndOptionalKeysDecodeStrictly) {
    struct Case {
        std::string name;
        std::function<void(nlohmann::json&)> change;
        bool decodes;
    };
    const std::vector<Case> cases{
        {"minimal", [](auto&) {}, true},
        {"extra keys ignored", [](auto& j) { j["unknown"] = 1; j["payment_gateway"]["x"] = true; }, true},
        {"no payment gateway", [](auto& j) { j.erase("payment_gateway"); }, false},
        {"gateway without sku", [](auto& j) { j["payment_gateway"].erase("sku"); }, false},
        {"recurring gateway as text", [](auto& j) { j["payment_gateway"]["recurring_gateway"] = "1"; }, false},
        {"addons null", [](auto& j) { j["active_addons"] = nullptr; }, true},
        {"addons empty", [](auto& j) { j["active_addons"] = nlohmann::json::array(); }, true},
        {"addon without expiry", [](auto& j) { j["active_addons"] = {{{"slug", "s"}, {"title", "t"}, {"status", "a"}}}; }, false},
        {"grace period null", [](auto& j) { j["grace_period"] = nullptr; }, true},
        {"password manager 1", [](auto& j) { j["password_manager"] = 1; }, false},
        {"password manager false", [](auto& j) { j["password_manager"] = false; }, true},
        {"client id as text", [](auto& j) { j["client_id"] = "123"; }, false},
        {"status null", [](auto& j) { j["status"] = nullptr; }, false},
        {"empty object", [](auto& j) { j = nlohmann::json::object(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto json = profileJson();
        c.change(json);
        if (c.decodes) {
            auto profile = ProfileResponseModel::decode(json);
            // The encoded form is turned into text and parsed again, so the comparison covers what
            // would really be written out and not just the object in memory.
            EXPECT_EQ(ProfileResponseModel::decode(nlohmann::json::parse(profile.encode().dump())), profile);
        } else {
            EXPECT_THROW(ProfileResponseModel::decode(json), DecodingError);
        }
    }
    auto withAddons = profileJson();
    withAddons["active_addons"] = nlohmann::json::array();
    // An empty list and an absent list remain different after decoding. The add-on mismatch report
    // depends on that difference.
    EXPECT_TRUE(ProfileResponseModel::decode(withAddons).activeAddons->empty());
    EXPECT_FALSE(ProfileResponseModel::decode(profileJson()).activeAddons);
    // A null body is an error as well; the wrapper does not turn it into an empty profile.
    EXPECT_THROW(HttpResponseModel<ProfileResponseModel>::decode(nlohmann::json{{"body", nullptr}}), DecodingError);
}

class ProfileModelTest : public SignInFixture {
protected:
    // The model and its preserved preferences get the same user object, so both work on the same
    // stored account.
    std::shared_ptr<ProfileModel> makeModel() {
        auto user = User::makeStandard();
        return std::make_shared<ProfileModel>(networking_, user, tracker(), PreservedPreferences(*defaults_, user), kelvo_,
                                              makeAuthentication());
    }
};

TEST_F(ProfileModelTest, FetchAlwaysCompletesAndStoresTheProfile) {
    auto model = makeModel();
    std::optional<ProfileModel::ProfileResult> result;
    model->fetchProfile([&](auto r) { result = std::move(r); });
    // Signed out, the completion has already run when fetchProfile returns. The loop has not been
    // turned, and no request has been sent.
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->has_value());
    EXPECT_EQ(requests("/user/profile"), 0u);

    signIn();
    User::makeStandard().setIsUserNotMigratedToFA(false);
    // Without this reset the wait below would end at once on the result of the first fetch.
    result.reset();
    model->fetchProfile([&](auto r) { result = std::move(r); });
    runUntil([&] { return result.has_value(); });
    ASSERT_TRUE(result->has_value());
    auto user = User::makeStandard();
    EXPECT_EQ(user.email(), backend_->account().email);
    EXPECT_EQ(user.clientId(), 1001);
    EXPECT_EQ(user.status(), User::Status::Active);
    EXPECT_EQ(user.clientType(), ClientType::paid);
    // The login name is filled from the VPN user name of the profile, not from the e-mail address.
    EXPECT_EQ(user.loginUsername(), backend_->account().vpnUsername);
    ASSERT_EQ(PreservedPreferences::makeStandard().vpnAccounts().size(), 1u);
}

// Each row stores a profile that differs in one place and checks how that value is normalised on
// its way into the user.
TEST_F(ProfileModelTest, StoredValuesFollowTheirRules) {
    struct Case {
        std::string name;
        std::function<void(nlohmann::json&)> change;
        std::function<void(const User&)> check;
    };
    const std::vector<Case> cases{
        {"capital status is inactive", [](auto& j) { j["status"] = "Active"; },
         [](const User& u) { EXPECT_EQ(u.status(), User::Status::Inactive); }},
        {"capital client type lowered", [](auto& j) { j["client_type"] = "Trial"; },
         [](const User& u) { EXPECT_EQ(u.clientType(), ClientType::trial); }},
        {"absent flags are true", [](auto&) {},
         [](const User& u) {
             // A flag missing from the profile is stored as true, and only an explicit 0 makes it
             // false, as the next row shows. A missing client id becomes 0.
             EXPECT_TRUE(u.gracePeriod());
             EXPECT_TRUE(u.desiredOutcomeAchieved());
             EXPECT_TRUE(u.renewalInvoiceGenerated());
             EXPECT_FALSE(u.billingPlan());
             EXPECT_EQ(u.clientId(), 0);
         }},
        {"zero flags are false",
         [](auto& j) { j["grace_period"] = 0; j["desired_outcome"] = 0; j["renewal_invoice_generated"] = 0; },
         [](const User& u) {
             EXPECT_FALSE(u.gracePeriod());
             EXPECT_FALSE(u.desiredOutcomeAchieved());
             EXPECT_FALSE(u.renewalInvoiceGenerated());
         }},
        {"auto recurring 7", [](auto& j) { j["payment_gateway"]["auto_recurring"] = 7; },
         [](const User& u) { EXPECT_EQ(u.autoRecurring(), 2); }},
        {"auto recurring -1", [](auto& j) { j["payment_gateway"]["auto_recurring"] = -1; },
         [](const User& u) { EXPECT_EQ(u.autoRecurring(), 2); }},
        {"no subscription id, gateway 0", [](auto& j) { j["payment_gateway"]["recurring_gateway"] = 0; },
         [](const User& u) {
             // Gateway 0 is stored as false, and without a subscription id the user is no Recurly
             // user. The auto_recurring value of 1 is kept, whereas 7 and -1 in the rows above
             // both become 2.
             EXPECT_FALSE(u.recurlyUser());
             EXPECT_FALSE(u.recurringGateway());
             EXPECT_EQ(u.autoRecurring(), 1);
         }},
    };
    auto model = makeModel();
    // The rows share one model and one store. That works because each row stores a complete
    // profile over the previous one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto json = profileJson();
        c.change(json);
        model->storeProfile(ProfileResponseModel::decode(json));
        // A newly made user reads from the store, so the check sees what was saved and not what
        // the model still holds.
        c.check(User::makeStandard());
    }
}

TEST_F(ProfileModelTest, AddonQuestionsMismatchReportsAndDates) {
    auto model = makeModel();
    const std::vector<ActiveAddon> dedicated{{"dedicated_ip_yearly", "Dedicated IP", "2030-01-01", "active"}};
    const std::vector<ActiveAddon> forwarding{{"port_forwarding", "Port Forwarding", "2030-01-01", "active"}};
    EXPECT_TRUE(model->hasDedicatedIpAddon(dedicated));
    EXPECT_FALSE(model->hasDedicatedIpAddon(forwarding));
    EXPECT_TRUE(model->hasPortForwardingAddon(forwarding));
    EXPECT_FALSE(model->hasDedicatedIpAddon(std::nullopt));

    // The server flag says whether a dedicated server is known, and an empty code means that no
    // event may be sent.
    struct Case {
        std::string name;
        bool server;
        std::optional<std::vector<ActiveAddon>> addons;
        std::optional<std::int64_t> code;
    };
    // With a server, a missing list reports 0 and a list without a dedicated IP reports 1. Without
    // a server, a missing list is consistent, an empty one reports 1, and one holding other
    // add-ons reports -1.
    const std::vector<Case> cases{
        {"server, no list", true, std::nullopt, 0},       {"server, dedicated", true, dedicated, std::nullopt},
        {"server, others", true, forwarding, 1},         {"no server, no list", false, std::nullopt, std::nullopt},
        {"no server, empty", false, std::vector<ActiveAddon>{}, 1}, {"no server, list", false, forwarding, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tracking_->tracked.clear();
        model->checkAddonDataMismatch(c.server ? std::make_shared<Server>("1", "X", ServerType::Country, "X") : nullptr,
                                      c.addons);
        auto events = tracking_->events("app_addon_data_mismatch");
        ASSERT_EQ(events.size(), c.code ? 1u : 0u);
        if (c.code) {
            EXPECT_EQ(events[0]["dedicated_api_error_code"], foundation::Value(*c.code));
        }
    }
    // A date in year-month-day form is rewritten with a month name. Text in another form comes
    // back as it was.
    EXPECT_EQ(ProfileModel::displayDate("2024-03-05"), "05 Mar 2024");
    EXPECT_EQ(ProfileModel::displayDate("05/03/2024"), "05/03/2024");
}

// A second locale is built into a folder of the test's own, found through LOCPATH.
TEST_F(ProfileModelTest, DisplayDateNamesTheMonthInTheAppsLanguageElseInLcTime) {
    // The process id in the name keeps test processes that run at the same time out of each
    // other's folder.
    auto folder = std::filesystem::temp_directory_path() / ("kvx-locales-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    auto built = foundation::Process::run("/usr/bin/localedef",
                                          {"-i", "de_DE", "-f", "UTF-8", (folder / "de_DE.UTF-8").string()});
    if (!built || built->status != 0) {
        // The folder is removed before the missing prerequisite is reported, because the clean-up
        // at the end may not be reached from here.
        std::filesystem::remove_all(folder);
        KORVEX_PREREQUISITE_MISSING("localedef cannot build de_DE (the locales package is missing)");
    }
    auto saved = [](const char* name) -> std::optional<std::string> {
        // The value is copied into a string, since the pointer from getenv may no longer be valid
        // after a later setenv. An empty optional records that the variable was not set at all.
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    // The old values have to be read before the changes that follow. LC_ALL is cleared because it
    // takes precedence over LC_TIME and would hide the value each row sets.
    const auto locPath = saved("LOCPATH"), lcAll = saved("LC_ALL"), lcTime = saved("LC_TIME");
    ::setenv("LOCPATH", folder.c_str(), 1);
    ::unsetenv("LC_ALL");
    struct Row {
        const char* language;
        const char* lcTime;
        const char* shown;
    };
    // A known app language decides the month name even when LC_TIME is C, and "de-AT" is served by
    // the German locale built above. For the unknown "xx" the choice falls to LC_TIME, giving
    // "Mär" with the German locale and "Mar" with C.
    const std::vector<Row> rows = {
        {"de", "C", "05 Mär 2024"},
        {"de-AT", "C", "05 Mär 2024"},
        {"xx", "de_DE.UTF-8", "05 Mär 2024"},
        {"xx", "C", "05 Mar 2024"},
    };
    AppPreferences prefs = AppPreferences::makeStandard();
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.language) + " / " + row.lcTime);
        prefs.setPreferredLanguageCode(std::string(row.language));
        ::setenv("LC_TIME", row.lcTime, 1);
        EXPECT_EQ(ProfileModel::displayDate("2024-03-05"), row.shown);
        // Text that cannot be read as a date is returned unchanged whatever the language.
        EXPECT_EQ(ProfileModel::displayDate("05/03/2024"), "05/03/2024");
    }
    // The preference is cleared as well, so that the language of the last row does not carry over.
    prefs.setPreferredLanguageCode(std::nullopt);
    // A variable that was unset before is removed again. Setting it to an empty string would not
    // be the same state.
    auto restore = [](const char* name, const std::optional<std::string>& value) {
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    };
    restore("LOCPATH", locPath);
    restore("LC_ALL", lcAll);
    restore("LC_TIME", lcTime);
    std::filesystem::remove_all(folder);
}

TEST_F(ProfileModelTest, HostedBackendOptionsComeFromTheSecretsAndWithoutThemNoTokenIsAsked) {
    // The roles are the entries written to the secrets file, and the flag says whether they are
    // enough to configure the hosted backend.
    struct Row {
        const char* what;
        foundation::Dictionary roles;
        bool configured;
    };
    // Host and key are both needed, and an empty host counts the same as a missing one.
    const std::vector<Row> rows = {
        {"host and key", {{"hostedBackendHost", backend_->host()}, {"hostedBackendApiKey", "test-key"}}, true},
        {"no key", {{"hostedBackendHost", backend_->host()}}, false},
        {"empty host", {{"hostedBackendHost", ""}, {"hostedBackendApiKey", "test-key"}}, false},
        {"neither", {}, false},
    };
    signIn();
    HostedBackend::shared().setAuthFactory(HostedBackend::restAuth(networking_->sharedClient()));
    // The expected total is carried from row to row. A configured row raises it by one, and the
    // others must leave it where it is.
    std::size_t asked = requests("/user/firestoretoken/v3");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        test::SecretsFile file;
        auto secrets = KorvexVPNSecrets::load(file.write(row.roles));
        ASSERT_TRUE(secrets) << secrets.error().localizedDescription();
        auto options = HostedBackend::optionsFrom(*secrets);
        ASSERT_EQ(options.has_value(), row.configured);
        // The hosted backend is shared by the whole process, so what the previous row left is
        // dropped before this row's options are set.
        HostedBackend::shared().reset();
        HostedBackend::shared().setDefaultOptions(options);
        auto service = std::make_shared<FirebaseService>(networking_, ErrorSender{}, User::makeStandard());
        service->loginChanged({"UserPreferences.LoggedInChanged", true, {}});
        if (row.configured) {
            runUntil([&] { return service->firebaseApp()->auth()->signedIn(); });
            ++asked;
        } else {
            // There is no event to wait for when no request is expected. Settling gives an
            // unwanted one the chance to appear before the count is compared.
            settle();
        }
        EXPECT_EQ(requests("/user/firestoretoken/v3"), asked);
    }
    HostedBackend::shared().reset();
    HostedBackend::shared().setAuthFactory(nullptr);
    HostedBackend::shared().setDefaultOptions(std::nullopt);
}

// Walks one service through a malformed notice, an account change, a login, a logout and a login
// that is refused. The steps build on each other, so their order matters.
TEST_F(ProfileModelTest, HostedBackendSignInFollowsTheAccount) {
    signIn();
    HostedBackend::shared().reset();
    HostedBackend::shared().setDefaultOptions(HostedOptions{backend_->host(), "test-key"});
    HostedBackend::shared().setAuthFactory(HostedBackend::restAuth(networking_->sharedClient()));
    auto service = std::make_shared<FirebaseService>(networking_, ErrorSender{}, User::makeStandard());
    // The app is asked for anew at each use, so a check sees the service's present app and not one
    // kept from an earlier step.
    auto app = [&] { return service->firebaseApp(); };

    // The payload is the text "yes" and not a boolean, so the notice is ignored and no token is
    // requested.
    service->loginChanged({"UserPreferences.LoggedInChanged", std::string("yes"), {}});
    settle();
    EXPECT_EQ(requests("/user/firestoretoken/v3"), 0u);

    // A changed VPN account turns on reading notifications from the cache, but does not ask for a
    // token by itself.
    service->vpnAccountChanged({"VPNAccountDidChangeNotification", {}, {}});
    EXPECT_TRUE(User::makeStandard().readNotificationsFromFirestoreCache());
    EXPECT_EQ(requests("/user/firestoretoken/v3"), 0u);

    service->loginChanged({"UserPreferences.LoggedInChanged", true, {}});
    runUntil([&] { return app()->auth()->signedIn(); });
    ASSERT_EQ(requests("/user/firestoretoken/v3"), 1u);
    const auto sent = nlohmann::json::parse(backend_->received("/user/firestoretoken/v3")[0].body);
    // No uuid has been stored for the user here. The request still carries the key, with an empty
    // string.
    EXPECT_EQ(sent["uuid"], "");

    service->loginChanged({"UserPreferences.LoggedInChanged", false, {}});
    // Signing out takes effect before loginChanged returns; the loop is not turned in between.
    EXPECT_FALSE(app()->auth()->signedIn());

    // The refusal comes with HTTP status 200 and the error code 500 in its body. The service has
    // to go by that code and stay signed out.
    backend_->script("/user/firestoretoken/v3", {refusal(200, 500, "Server error")});
    service->loginChanged({"UserPreferences.LoggedInChanged", true, {}});
    settle();
    EXPECT_FALSE(app()->auth()->signedIn());
    // The shared backend outlives this test, so its state, factory and options are cleared for
    // whatever runs next.
    HostedBackend::shared().reset();
    HostedBackend::shared().setAuthFactory(nullptr);
    HostedBackend::shared().setDefaultOptions(std::nullopt);
}

}  // namespace
}  // namespace korvex::testing
