/*
 * Checks which stored account state lets a connection start and what the user is shown when it is
 * refused. The gate tests write user name, status and gateway into the stored preferences, call
 * accountAllowsConnect, then read the alert off the fixture's window. Those preferences and that
 * window are shared by the passes of a loop, so the table test rewrites the account and dismisses
 * the sheet in every pass. The last test turns to navigation and checks the notifications posted
 * by the menu and back actions.
 */
#include "ShellFixture.h"

#include "appkit/Alert.h"
#include "appkit/Window.h"
#include "appkit/Workspace.h"
#include "appkit/testing/SheetProbe.h"
#include "foundation/User.h"
#include "shell/AppMainViewController.h"
#include "shell/BaseViewController.h"

#include <QLabel>
#include <QUrlQuery>

#include <memory>
#include <optional>
#include <vector>

namespace korvex::test {
namespace {

class AccountGateTest : public ShellFixture {
protected:
    AccountGateTest() {
        window_ = std::make_unique<appkit::Window>();
        window_->show();
        runUntilIdle();
    }
    ~AccountGateTest() override {
        // A failed ASSERT can leave a test with its sheet still up, so it is ended here while the
        // window still exists.
        if (auto* sheet = window_->attachedSheet()) window_->endSheet(sheet);
        runUntilIdle();
    }
    // Runs the loop first so a queued sheet can appear, then joins both alert texts with a bar so
    // that one search covers them. Without a sheet the result is an empty string, which is how a
    // test sees that nothing was shown.
    QString sheetMessage() {
        runUntilIdle();
        appkit::Window* sheet = appkit::testing::sheetOn(window_.get());
        appkit::Alert* alert = sheet ? appkit::Alert::forWindow(sheet) : nullptr;
        return alert ? alert->messageText() + "|" + alert->informativeText() : QString();
    }
    std::unique_ptr<appkit::Window> window_;
};

// An empty optional stands for a value that is absent, which the table keeps apart from a user
// name that is present but empty.
struct GateCase {
    const char* name;
    std::optional<std::string> username;
    std::optional<std::string> status;
    std::optional<std::string> gateway;
    bool allowed;
    const char* sheetKind;  // which sheet: "" none, else a fragment of what it says
};

TEST_F(AccountGateTest, OnlyAnActiveAccountWithAVpnUserNameConnects) {
    // The third row fixes the precedence: an expired account without a user name gets the
    // subscription sheet, not the renewal one. Among the rows with a user name, only "active"
    // passes, and "paid" is refused like an unknown status.
    const GateCase cases[] = {
        {"no user name", std::nullopt, "active", std::nullopt, false, "subscription"},
        {"empty user name", "", "active", std::nullopt, false, "subscription"},
        {"expired without user name", std::nullopt, "expired", "giga", false, "subscription"},
        {"active", "vpnuser", "active", std::nullopt, true, ""},
        {"paid", "vpnuser", "paid", std::nullopt, false, "inactive"},
        {"unpaid", "vpnuser", "unpaid", std::nullopt, false, "inactive"},
        {"disabled", "vpnuser", "disabled", std::nullopt, false, "inactive"},
        {"inactive", "vpnuser", "inactive", std::nullopt, false, "inactive"},
        {"in-active", "vpnuser", "in-active", std::nullopt, false, "inactive"},
        {"no status", "vpnuser", std::nullopt, std::nullopt, false, "inactive"},
        {"unknown text", "vpnuser", "suspended", std::nullopt, false, "inactive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        User user = User::makeStandard();
        user.setVpnUsername(c.username);
        // The status is written straight under its key, so a row can store any text, or remove the
        // key to model an account with no status.
        ASSERT_TRUE(c.status ? defaults().set("UserPreferences.status", foundation::Value(*c.status))
                             : defaults().remove("UserPreferences.status"));
        user.setPaymentGateway(c.gateway);
        EXPECT_EQ(BaseViewController::accountAllowsConnect(), c.allowed);
        // The message is lower-cased here, so the fragments in the table must be written in lower
        // case.
        const QString message = sheetMessage().toLower();
        if (std::string(c.sheetKind).empty()) {
            EXPECT_TRUE(message.isEmpty()) << message.toStdString();
        } else {
            EXPECT_TRUE(message.contains(c.sheetKind)) << message.toStdString();
        }
        // Without this the next row could read the sheet left by this one, and an allowed row
        // would appear to have been refused.
        if (auto* sheet = window_->attachedSheet()) window_->endSheet(sheet);
        runUntilIdle();
    }
}

// Both renewal sheets read the same to the user, whichever gateway picked them.
TEST_F(AccountGateTest, AnExpiredAccountGetsARenewalSheetWhateverItsGateway) {
    // Covers an exact name, a longer one, another letter case, no gateway and a different gateway;
    // all five must lead to the same sheet and page.
    const std::optional<std::string> gateways[] = {"giga", "gigapay-eu", "Giga", std::nullopt, "stripe"};
    for (const auto& gateway : gateways) {
        SCOPED_TRACE(gateway.value_or("<none>"));
        User user = User::makeStandard();
        user.setVpnUsername("vpnuser");
        ASSERT_TRUE(defaults().set("UserPreferences.status", foundation::Value(std::string("expired"))));
        user.setPaymentGateway(gateway);
        EXPECT_FALSE(BaseViewController::accountAllowsConnect());
        const QString message = sheetMessage();
        EXPECT_TRUE(message.contains("Renew now")) << message.toStdString();
        // "Renew Now" opens the web site's member-area login page with the app's query items.
        std::vector<QUrl> opened;
        appkit::Workspace::shared().setURLOpener([&](const QUrl& url) {
            opened.push_back(url);
            return true;
        });
        ASSERT_TRUE(appkit::testing::pressAlertButton(window_.get(), 0));
        runUntilIdle();
        // The opener captures the local vector by reference, so it is removed before this pass's
        // vector goes away.
        appkit::Workspace::shared().setURLOpener({});
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0].host(), "korvexvpn.com");
        EXPECT_EQ(opened[0].path(), "/secure/index.php");
        const QUrlQuery query(opened[0]);
        EXPECT_EQ(query.queryItemValue("rp"), "/login");
        EXPECT_EQ(query.queryItemValue("platform"), "mac");
    }
}

TEST_F(AccountGateTest, MenuAndBackAskForTheirPagesByTab) {
    BaseViewController page;
    page.showMenuWithSender();
    page.backWithSender();
    // A fatal check, because the lines below index both entries.
    ASSERT_EQ(posted_.size(), 2u);
    // any_cast needs the exact type, so the sender has to post a Tab and not its integer value.
    EXPECT_EQ(std::any_cast<AppMainViewController::Tab>(posted_[0].object), AppMainViewController::Tab::Tabs);
    EXPECT_EQ(std::any_cast<AppMainViewController::Tab>(posted_[1].object), AppMainViewController::Tab::Dashboard);
    EXPECT_EQ(posted_[0].name, "AppShowController");
}

}  // namespace
}  // namespace korvex::test
