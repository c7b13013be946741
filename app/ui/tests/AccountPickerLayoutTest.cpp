// The VPN-account picker over the sign-in view, its colours read from what is drawn: the names
// in the design's purple (a light tint of it in the dark appearance), an expired status in red,
// and the chosen row's texts white on its blue highlight.

#include "WholeWindowLayoutFixture.h"

#include "account/AccountRowView.h"
#include "account/LoginViewController.h"
#include "account/SignInScreens.h"
#include "account/SwitchAccountViewController.h"
#include "api/LoginModel.h"

#include <QLabel>
#include <QListWidget>

namespace korvex::test {
namespace {

using AccountPickerLayoutTest = WholeWindowLayoutFixture;

// Compares channel by channel, so the differences do not add up: offsets of 20, 20 and 20 pass at
// the default 24, while 25 in a single channel fails.
bool near(const QColor& a, const QColor& b, int within = 24) {
    return std::abs(a.red() - b.red()) <= within && std::abs(a.green() - b.green()) <= within &&
           std::abs(a.blue() - b.blue()) <= within;
}

std::string named(const QColor& colour) { return colour.name().toStdString(); }

TEST_F(AccountPickerLayoutTest, TheRowsColoursAreTheOnesDrawn) {
    registerSignInScreens();
    User::makeStandard().setLoggedIn(false);
    const auto account = [](const char* name, const char* status) {
        return VPNAccount{.username = name, .status = status, .billingCycle = "monthly", .paymentGateway = "stripe",
                          .expiryDate = "2030-01-01", .expiryReason = ""};
    };
    PreservedPreferences::makeStandard().setVpnAccounts(std::vector<VPNAccount>{
        account("first_user", "active"), account("second_user", "expired"), account("third_user", "expired")});
    auto* screen = new LoginViewController(LoginModel::makeDefault());
    window().setContentViewController(screen);
    // Moves past the splash with half a second to spare, so the sign-in view is up when the picker
    // is asked for.
    advance(LoginViewController::splashDuration + 0.5);
    settle();
    screen->presentSwitchAccount();
    settle();
    auto* sheet = window().attachedSheet();
    ASSERT_NE(sheet, nullptr);
    auto* picker = screen->findChild<SwitchAccountViewController*>();
    ASSERT_NE(picker, nullptr);
    // Choosing the third row leaves rows 0 and 1 in their ordinary colours for the checks below.
    // Its account is expired too, so a status that kept its red under the highlight would be
    // caught.
    picker->tableView()->setCurrentRow(2);
    settle();
    check("signin-picker-chosen");

    const QColor purple = dark() ? QColor(201, 182, 240) : AccountRowView::nameColor();
    for (int index : {0, 1}) {
        SCOPED_TRACE(index);
        // The shared contrast table exempts the picker's names, so their 4.5:1 is held here,
        // measured on the drawn ink and not on the label's palette.
        const auto name = appkit::testing::drawnText(window(), *picker->row(index)->userName());
        EXPECT_TRUE(near(name.ink, purple)) << "the name is drawn " << named(name.ink);
        EXPECT_GE(name.ratio, 4.5);
    }
    // Row 1 is expired and not chosen. The bounds accept a range of reds: (234, 33, 45) passes,
    // while an orange such as (240, 120, 40) fails on green.
    const auto expired = appkit::testing::drawnText(window(), *picker->row(1)->userStatus());
    EXPECT_TRUE(expired.ink.red() > 200 && expired.ink.green() < 60 && expired.ink.blue() < 60)
        << "the expired status is drawn " << named(expired.ink);

    // The tolerance is 8 here instead of 24, as both the highlight and the white must be matched
    // closely.
    for (QLabel* text : {picker->row(2)->userName(), picker->row(2)->userStatus()}) {
        const auto chosen = appkit::testing::drawnText(window(), *text);
        EXPECT_TRUE(near(chosen.background, AccountRowView::selectionColor(), 8))
            << "behind the chosen row's text: " << named(chosen.background);
        EXPECT_TRUE(near(chosen.ink, Qt::white, 8)) << "the chosen row's text is drawn " << named(chosen.ink);
    }
    endSheets();
}

}  // namespace
}  // namespace korvex::test
