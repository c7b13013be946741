/*
 * Runs the checks that belong to a signed-in start against a local backend: the dedicated IP
 * lookup, the version check and the e-mail migration check. The fixture first writes a logged-in
 * user and one VPN account to the standard stores, because the code under test is handed those
 * stores or reads them itself. A test scripts replies by route where it needs a particular one,
 * triggers the check by a notification or a direct call, and waits for a visible result before it
 * asserts. Request counts keep growing through a test, so the table tests compare with a count
 * taken just before the trigger.
 */
#include "BackendFixture.h"

#include "api/SignInAlerts.h"
#include "appkit/Alert.h"
#include "appkit/Strings.h"
#include "appkit/testing/SheetProbe.h"
#include "foundation/AppPreferences.h"
#include "foundation/PreservedPreferences.h"
#include "foundation/User.h"
#include "shell/AppMainViewController.h"
#include "shell/InitialModel.h"

#include <nlohmann/json.hpp>

#include <any>

namespace korvex::test {
namespace {

using support::LocalBackend;
using json = nlohmann::json;

constexpr const char* dedicatedRoute = "/user/dedicatedipdetail/v3";
constexpr const char* migrateRoute = "/user/migrateemail/v3";

// The HTTP status and the envelope code are set apart, since a refusal can come with either: (200,
// 500) is a delivered reply whose body reports an error, (400, 1046) fails at both levels.
support::ScriptedResponse refusal(int status, std::int64_t code, const std::string& message) {
    return LocalBackend::json(status, LocalBackend::envelope(code, message));
}

class SignedInStartTest : public BackendFixture {
protected:
    SignedInStartTest() {
        auto user = User::makeStandard();
        user.setLoggedIn(true);
        user.setUuid("device-1");
        user.setVpnUsername(backend_->account().vpnUsername);
        PreservedPreferences::makeStandard().setVpnAccounts(std::vector<VPNAccount>{
            {.username = backend_->account().vpnUsername, .status = "active", .billingCycle = "monthly",
             .paymentGateway = "stripe", .expiryDate = "2030-01-01", .expiryReason = ""}});
    }
    // Empty both when no sheet is up and when the sheet is not an alert, so callers use an empty
    // title to mean that no alert is shown.
    QString sheetTitle() {
        appkit::Window* sheet = appkit::testing::sheetOn(window_.get());
        appkit::Alert* alert = sheet ? appkit::Alert::forWindow(sheet) : nullptr;
        return alert ? alert->messageText() : QString();
    }
};

TEST_F(SignedInStartTest, AChangedVpnAccountFetchesAndStoresItsDedicatedIp) {
    struct Case {
        const char* name;
        support::ScriptedResponse reply;
        bool stored;
    };
    const json detail{{"ip", "127.0.0.2"}, {"host", "de1.dedicated.korvexvpn.test"}, {"country_iso", "DE"}};
    // Same detail without the country. The stored server takes its id and code from that field, so
    // the reply must count as an error and not produce a server.
    json partial = detail;
    partial.erase("country_iso");
    const Case cases[] = {
        {"detail arrives", LocalBackend::json(200, LocalBackend::envelope(200, "OK", json{{"dedicated_ip_detail", detail}})),
         true},
        {"backend refuses", refusal(200, 500, "Server error"), false},
        {"detail lacks its country", LocalBackend::json(200, LocalBackend::envelope(200, "OK", json{{"dedicated_ip_detail", partial}})),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the engine and the model because the callback keeps a reference to it;
        // the model is destroyed first.
        std::vector<ServerPointer> stored;
        InitialModel::Engine engine;
        engine.storeDedicatedServer = [&](const ServerPointer& server) { stored.push_back(server); };
        InitialModel model(AppPreferences::makeStandard(), User::makeStandard(), PreservedPreferences::makeStandard(),
                           engine);
        // This is where the model is given the networking object, so it has to come before the
        // notification that sets off the lookup.
        model.checkForUpdate(*networking_);
        // Clears the error a previous case left. Otherwise the wait below would end at once: the
        // third case would see the second one's error before its own reply arrived.
        PreservedPreferences::makeStandard().setDedicatedIpApiError(std::nullopt);
        backend_->script(dedicatedRoute, {c.reply});
        const auto asked = requestsTo(dedicatedRoute);

        center_->post(std::string(InitialModel::VPNAccountDidChangeNotification));
        // Ends on either outcome, a stored server or a recorded error, so one wait serves the good
        // and the bad replies.
        ASSERT_TRUE(waitFor([&] {
            return !stored.empty() || PreservedPreferences::makeStandard().dedicatedIpApiError().has_value();
        }));
        ASSERT_EQ(requestsTo(dedicatedRoute), asked + 1);
        const auto request = backend_->received(dedicatedRoute).back();
        EXPECT_EQ(request.params.find("username")->second, backend_->account().vpnUsername);
        EXPECT_EQ(request.params.find("uuid")->second, "device-1");
        if (c.stored) {
            ASSERT_EQ(stored.size(), 1u);
            const Server& server = *stored[0];
            // One reply field feeds several server fields: country_iso "DE" gives both id and
            // code, and host gives both name and host.
            EXPECT_EQ(server.id, "DE");
            EXPECT_EQ(server.code, "DE");
            EXPECT_EQ(server.name, "de1.dedicated.korvexvpn.test");
            EXPECT_EQ(server.type, ServerType::DedicatedIp);
            EXPECT_EQ(server.ip, "127.0.0.2");
            EXPECT_EQ(server.host, "de1.dedicated.korvexvpn.test");
            EXPECT_FALSE(PreservedPreferences::makeStandard().dedicatedIpApiError());
        } else {
            EXPECT_TRUE(stored.empty());
            EXPECT_TRUE(PreservedPreferences::makeStandard().dedicatedIpApiError());
        }
    }
}

// No reply is scripted, so the backend's own answer is used. The record is read through a fresh
// preferences object after the notification, which shows that it was stored and not just held by
// the model.
TEST_F(SignedInStartTest, TheLaunchVersionCheckReadsTheBackendsReplyAndRecordsIt) {
    InitialModel model(AppPreferences::makeStandard(), User::makeStandard(), PreservedPreferences::makeStandard(), {});
    model.checkForUpdate(*networking_);
    ASSERT_TRUE(waitFor([&] { return postedCount("VersionCheckApiResponded") > 0; }));
    const UpdateAvailable record = AppPreferences::makeStandard().updateAvailable();
    EXPECT_EQ(record.availableVersion, "1.0.0");
    EXPECT_FALSE(record.forcedTillVersion.empty());
}

TEST_F(SignedInStartTest, TheEmailMigrationCheckFollowsThePasswordReply) {
    struct Case {
        const char* name;
        // No value means the key is removed, so the check starts without a stored answer; false
        // means the account is known to have moved, and no request is expected.
        std::optional<bool> notMigrated;
        // When empty, nothing is scripted and the backend gives its own reply.
        std::vector<support::ScriptedResponse> replies;
        std::size_t requests;
        bool notMigratedAfter;
        bool consentSheet;
    };
    // The last two rows both leave the account marked as not migrated after one request, but only
    // the 1046 refusal opens the consent sheet; a 503 must not bother the user with it.
    const Case cases[] = {
        {"already on e-mail", false, {}, 0, false, false},
        {"password arrives", std::nullopt, {}, 1, false, false},
        {"backend down", std::nullopt, {LocalBackend::json(503, json::object())}, 1, true, false},
        {"not moved yet asks for consent", std::nullopt, {refusal(400, 1046, "Please move to e-mail")}, 1, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.notMigrated) {
            User::makeStandard().setIsUserNotMigratedToEmail(*c.notMigrated);
        } else {
            (void)defaults_->remove("UserPreferences.isUserNotMigratedToEmail");
        }
        if (!c.replies.empty()) backend_->script(passwordRoute, c.replies);
        const auto asked = requestsTo(passwordRoute);

        AppMainViewController::checkEmailMigration();
        // Also waits until the scripted reply is used up, so that it cannot answer the next case's
        // request. The results of both waits are ignored because the expectations below report any
        // mismatch in detail.
        waitFor([&] { return requestsTo(passwordRoute) == asked + c.requests && !backend_->scriptedLeft(passwordRoute); });
        waitFor([&] { return c.consentSheet == !sheetTitle().isEmpty(); });
        EXPECT_EQ(requestsTo(passwordRoute), asked + c.requests);
        EXPECT_EQ(User::makeStandard().isUserNotMigratedToEmail(), c.notMigratedAfter);
        EXPECT_EQ(sheetTitle(), c.consentSheet ? appkit::Strings::localized("alert.title.pardon") : QString());
        // The sheet is closed and pending work drained here, or the next case would find this
        // one's title.
        if (auto* sheet = window_->attachedSheet()) window_->endSheet(sheet);
        runUntilIdle();
    }
}

// Follows the whole path: the refusal opens the consent sheet, its first button sends the
// migration request, and the success reply clears the flag and posts the banner.
TEST_F(SignedInStartTest, ProceedingMovesTheAccountAndShowsTheBanner) {
    (void)defaults_->remove("UserPreferences.isUserNotMigratedToEmail");
    backend_->script(passwordRoute, {refusal(400, 1046, "Please move to e-mail")});
    backend_->script(migrateRoute, {LocalBackend::json(200, LocalBackend::envelope(200, "OK", json{{"migrated", "yes"}}))});
    AppMainViewController::checkEmailMigration();
    ASSERT_TRUE(waitFor([&] { return !sheetTitle().isEmpty(); }));

    ASSERT_TRUE(appkit::testing::pressAlertButton(window_.get(), 0));
    ASSERT_TRUE(waitFor([&] { return postedCount("ShowNotification") > 0; }));
    EXPECT_EQ(backend_->received(migrateRoute).size(), 1u);
    EXPECT_FALSE(User::makeStandard().isUserNotMigratedToEmail());
    // The search cannot come back empty, because the wait above has already seen a notification of
    // this name.
    const auto& banner = *std::find_if(posted_.begin(), posted_.end(),
                                       [](const auto& n) { return n.name == "ShowNotification"; });
    // The pointer form of any_cast gives null on another type instead of throwing, so a wrong
    // payload fails the assertion below.
    const auto* record = std::any_cast<BarNotification>(&banner.object);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->id, "MigrateToEmail");
    EXPECT_EQ(record->title, "Migration Complete");
    EXPECT_EQ(record->color, BarNotification::Color::Green);
}

}  // namespace
}  // namespace korvex::test
