// The profile page against the local backend's profile replies, in a real window.

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>

#include "AccountFixture.h"
#include "addon/AddonDialog.h"
#include "account/ProfileViewController.h"
#include "appkit/Alert.h"
#include "appkit/Color.h"
#include "appkit/Strings.h"
#include "appkit/Window.h"
#include "appkit/testing/SheetProbe.h"
#include "shell/InitialViewController.h"

namespace korvex::testing {
namespace {

// A test that needs its own reply has to script it before calling loaded(), because the page asks
// for the profile when it is shown.
class ProfilePageTest : public AccountFixture {
protected:
    // Changes replace whole top-level keys of the demo profile, so a nested object such as
    // payment_gateway must be given in full. A row's {} makes a null value, not an empty object,
    // and update() throws on null; the is_object() test lets such rows keep the demo profile as it
    // is.
    nlohmann::json profile(nlohmann::json changes = nlohmann::json::object()) {
        auto body = backend_->demoProfile();
        if (changes.is_object()) body.update(changes);
        return body;
    }
    void reply(const nlohmann::json& body) {
        backend_->script("/user/profile", {support::LocalBackend::json(200, {{"body", body}})});
    }
    // The caller owns the page while window_ displays it. ASSERT macros cannot be used in a
    // function that returns a value, so a timeout is recorded as a failure and the page is
    // returned all the same.
    std::unique_ptr<ProfileViewController> loaded() {
        auto page = std::make_unique<ProfileViewController>();
        show(*page);
        EXPECT_TRUE(waitFor([&] { return !page->loadingProfile(); }));
        return page;
    }
};

TEST_F(ProfilePageTest, TheProfileReplyDecidesWhatThePageShows) {
    // The business and consumer rows share this list, so what differs between their results comes
    // from isB2C alone.
    const nlohmann::json addons = nlohmann::json::array({{{"slug", "dedicated_ip"},
                                                          {"title", "Dedicated IP"},
                                                          {"expiry", "2030-01-15"},
                                                          {"status", "Active"}},
                                                         {{"slug", "port_forwarding"},
                                                          {"title", "Port Forwarding"},
                                                          {"expiry", "2030-01-15"},
                                                          {"status", "Active"}}});
    // The changes shape the server's reply, store prepares what the app has saved locally, and
    // expect runs once the reply has been taken in.
    struct Row {
        const char* name;
        nlohmann::json changes;
        std::function<void()> store;  // before the page appears
        std::function<void(ProfileViewController&)> expect;
    };
    const std::vector<Row> rows{
        {"demo",
         {},
         [] {},
         [&](ProfileViewController& p) {
             EXPECT_EQ(p.email(), QString::fromStdString(backend_->account().email));
             EXPECT_EQ(p.username(), QString::fromStdString(backend_->account().vpnUsername));
             EXPECT_EQ(p.subscriptionType(), "Paid");
             EXPECT_EQ(p.subscriptionStatus(), "Active");
             EXPECT_EQ(p.billingCycle(), "Annually");
             EXPECT_EQ(p.expiry(), "15 Jan 2030");
             EXPECT_EQ(p.lblExpire()->text(), "Expires On");
             // Passes for no reason at all as well as for the placeholder text; any other text
             // fails.
             EXPECT_FALSE(p.expiryReason() &&
                          *p.expiryReason() != ProfileViewController::placeholder);
             EXPECT_TRUE(p.hideAddonsTableView());
             EXPECT_FALSE(p.hideMemberAreaButton());
             EXPECT_TRUE(p.showCopyUsername());
         }},
        {"expired with no stored reason",
         {{"status", "expired"}, {"grace_period", 0}},
         [] { User::makeStandard().setExpiryReason(std::string()); },
         [](ProfileViewController& p) {
             // The status comes from the reply, but the stored reason was set to an empty string,
             // so the page falls back to its own localized text.
             EXPECT_EQ(p.subscriptionStatus(), "Expired");
             EXPECT_EQ(p.expiryReason(), appkit::Strings::localized("profile.account.expired"));
             EXPECT_EQ(p.lblExpire()->text(), "Account Expired");
             // ASSERT returns from this lambda only: it guards the dereference below, and the
             // table still goes on to the next row.
             ASSERT_TRUE(p.expiryTextColor());
             EXPECT_EQ(*p.expiryTextColor(), appkit::Color::named("Error").value());
             EXPECT_FALSE(p.gracePeriodMessage());
         }},
        {"grace days",
         {{"grace_period", 1}, {"days_remaining", 4}, {"renewal_invoice_generated", 1}},
         [] {},
         [](ProfileViewController& p) {
             // In the grace period the count from days_remaining, here 4, takes the place of the
             // expiry date.
             EXPECT_EQ(p.expiry(), "4 days remaining");
             EXPECT_EQ(*p.expiryTextColor(), appkit::Color::rgb(0.93, 0.58, 0.05));
             EXPECT_EQ(p.gracePeriodMessage(),
                       appkit::Strings::localized("profile.grace.period.message"));
             // A renewal invoice exists in this row too, yet the subscription message stays unset
             // or at its placeholder while the grace message shows.
             EXPECT_FALSE(p.subscriptionStatusMessage() &&
                          *p.subscriptionStatusMessage() != ProfileViewController::placeholder);
         }},
        {"cancelled",
         {{"renewal_invoice_generated", 1},
          {"payment_gateway",
           {{"name", "demo"}, {"recurring_gateway", 1}, {"auto_recurring", 0}, {"sku", "x"}}}},
         [] {},
         [](ProfileViewController& p) {
             // The gateway can recur (recurring_gateway 1) but renewal is switched off
             // (auto_recurring 0); together with the generated invoice this reads as cancelled.
             EXPECT_EQ(p.subscriptionStatusMessage(),
                       appkit::Strings::localized("profile.subscribe.status.cancelled"));
         }},
        {"business account with add-ons",
         {{"active_addons", addons}},
         [this] { setPreserved("isB2C", false); },
         [](ProfileViewController& p) {
             // For a business account the section and the dedicated flag stay off although both
             // add-ons are active; they are still listed in the table, hence the two entries.
             EXPECT_FALSE(p.showAddonsSection());
             EXPECT_FALSE(p.activeDedicatedAddons());
             EXPECT_FALSE(p.hideGetPortForwardingButton());
             EXPECT_FALSE(p.hideAddonsTableView());
             EXPECT_EQ(p.activeAddonsContent().size(), 2u);
         }},
        {"consumer account with add-ons",
         {{"active_addons", addons}},
         [this] { setPreserved("isB2C", true); },
         [](ProfileViewController& p) {
             // The same two add-ons now open the section, and the offer to get port forwarding is
             // hidden.
             EXPECT_TRUE(p.showAddonsSection());
             EXPECT_TRUE(p.activeDedicatedAddons());
             EXPECT_TRUE(p.hideGetPortForwardingButton());
         }},
        {"test group B",
         {},
         [this] { setPreserved("userTestGroup", std::string("GroupB")); },
         [](ProfileViewController& p) { EXPECT_TRUE(p.hideMemberAreaButton()); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Puts the test group back before the row's own store step, which may override it. Other
        // stored values are not reset here, so a row that depends on one, such as isB2C, has to
        // set it itself. Both steps come before loaded(), since the page reads its state as it
        // appears.
        setPreserved("userTestGroup", std::string("GroupA"));
        row.store();
        reply(profile(row.changes));
        auto page = loaded();
        row.expect(*page);
        // Takes the page out of the window while it still exists; the unique_ptr destroys it at
        // the end of this pass.
        window_->setContentView(nullptr);
        pump();
    }
}

TEST_F(ProfilePageTest, AnAccountThatSendsNoRequestLeavesNoSpinner) {
    // Set before the page appears. With this flag no profile request is sent, so no reply can come
    // to end a loading state, and the fields keep their placeholder.
    User::makeStandard().setIsUserNotMigratedToFA(true);
    auto page = loaded();
    EXPECT_FALSE(page->loadingProfile());
    EXPECT_EQ(page->email(), ProfileViewController::placeholder);
    EXPECT_EQ(requests("/user/profile"), 0u);
    EXPECT_FALSE(window_->findChild<QLabel*>("loadingProfile")->isVisible());
}

TEST_F(ProfilePageTest, TheCopiedNoteLastsOneSecondFromTheFirstCopy) {
    auto page = loaded();
    click("copyUsernameButton");
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              QString::fromStdString(backend_->account().vpnUsername));
    EXPECT_TRUE(page->showUsernameCopiedLabel());
    // The second copy comes at 600 ms and the check at 1100 ms. A note timed from the first copy
    // is gone by 1000 ms, whereas one restarted by the second would last until 1600 ms.
    loop_->advance(std::chrono::milliseconds(600));
    click("copyUsernameButton");
    loop_->advance(std::chrono::milliseconds(500));
    pump();
    EXPECT_FALSE(page->showUsernameCopiedLabel());
    EXPECT_FALSE(window_->findChild<QLabel*>("usernameCopiedLabel")->isVisible());
}

TEST_F(ProfilePageTest, RenewMemberAreaSwitchUserAndLogout) {
    // The expired status makes the expiry reason a button that leads to the payment page.
    reply(profile({{"status", "expired"}}));
    auto page = loaded();
    click("expiryReasonButton");
    click("memberAreaButton");
    // Opened addresses are recorded one to a line, so two line breaks mean that both have been
    // written in full.
    ASSERT_TRUE(waitFor([&] { return opened().count('\n') >= 2; }));
    // Skipping empty parts drops the piece after the last line break, so the size is the number of
    // addresses.
    const auto lines = opened().split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith("https://") &&
                lines[0].contains("/applinks/update-payment-info"))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith("https://") && lines[1].contains("/applinks/home"))
        << lines[1].toStdString();

    // Clears what loading and the earlier clicks posted, so the count below belongs to this
    // button.
    posted_.clear();
    auto switchUser = window_->findChild<QPushButton*>("switchUserButton");
    switchUser->click();
    EXPECT_EQ(postedAmong({InitialViewController::ShowVPNAccountsNotification}).size(), 1u);

    click("logoutButton");
    appkit::Window* owner = nullptr;
    // The alert may hang on any window or on none. The owner stays null in the second case, and
    // the same value goes to sheetOn and pressAlertButton so that both reach the same alert.
    for (auto* window : appkit::Window::windows())
        if (window->attachedSheet()) owner = window;
    if (!owner && appkit::testing::sheetOn(nullptr)) owner = nullptr;
    auto* sheet = appkit::testing::sheetOn(owner);
    ASSERT_NE(sheet, nullptr);
    auto* alert = appkit::Alert::forWindow(sheet);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->messageText(), "Caution");
    // Button 0 confirms the logout. The logged-in state changes some time after the press, so it
    // is polled.
    ASSERT_TRUE(appkit::testing::pressAlertButton(owner, 0));
    ASSERT_TRUE(waitFor([] { return !User::makeStandard().loggedIn(); }));
}

TEST_F(ProfilePageTest, TheAddonOffersOpenTheirDialogAndOnlyGetOpensTheMemberArea) {
    setPreserved("isB2C", true);
    auto page = loaded();
    struct Row {
        const char* offer;
        const char* addon;
        const char* button;
        bool opens;
    };
    for (const auto& row : {Row{"buyDedicatedIPButton", "dedicated-ip", "cancelButton", false},
                            Row{"buyPortForwardingButton", "port-forwarding", "getButton", true}}) {
        SCOPED_TRACE(row.offer);
        // The record of opened addresses grows across the rows, so each pass compares with its own
        // starting point.
        const auto before = opened();
        click(row.offer);
        auto* sheet = appkit::testing::sheetOn(window_.get());
        ASSERT_NE(sheet, nullptr);
        auto* dialog = qobject_cast<AddonDialog*>(sheet->contentViewController());
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->addonURL->path(), "/applinks/addon-details");
        // Tests for substrings, so the order of the query's parameters does not matter.
        EXPECT_TRUE(dialog->addonURL->query().contains(QString("addon=") + row.addon));
        EXPECT_TRUE(dialog->addonURL->query().contains("utm_campaign="));
        sheet->findChild<QPushButton*>(row.button)->click();
        pump();
        EXPECT_EQ(window_->attachedSheet(), nullptr);
        if (row.opens) {
            EXPECT_TRUE(waitFor([&] { return opened() != before; }));
        } else {
            EXPECT_EQ(openedSince(before), "");
        }
    }
}

TEST_F(ProfilePageTest, RenewalAndAddonChoicesAreTrackedAsTheyHappen) {
    startAnalytics();
    setPreserved("isB2C", true);
    // Describes a cancelled subscription with a renewal invoice, which is what brings up the
    // message button clicked below.
    reply(profile(
        {{"renewal_invoice_generated", 1},
         {"payment_gateway",
          {{"name", "demo"}, {"recurring_gateway", 1}, {"auto_recurring", 0}, {"sku", "x"}}}}));
    auto page = loaded();
    click("subscriptionStatusMessageButton");
    // Cancel goes first on purpose: if it were tracked as a choice, app_click_addon would appear
    // between the two detail events and break the order.
    for (const char* button : {"cancelButton", "getButton"}) {
        click("buyDedicatedIPButton");
        auto* sheet = appkit::testing::sheetOn(window_.get());
        ASSERT_NE(sheet, nullptr);
        sheet->findChild<QPushButton*>(button)->click();
        pump();
    }
    // The first name comes from the message being shown, the next two from clicking it. Each
    // opened dialog adds one app_click_addon_details, and only the get button adds
    // app_click_addon.
    const std::vector<std::string> expected{"app_view_expiry_message", "app_expiry_renew_clicked",
                                            "app_route_member_area",   "app_click_addon_details",
                                            "app_click_addon_details", "app_click_addon"};
    auto names = ingested();
    // Names outside the list are dropped but repeats are kept, so the comparison checks both the
    // order and the number of the events.
    std::erase_if(names, [&](const std::string& name) {
        return std::find(expected.begin(), expected.end(), name) == expected.end();
    });
    EXPECT_EQ(names, expected);
}

}  // namespace
}  // namespace korvex::testing
