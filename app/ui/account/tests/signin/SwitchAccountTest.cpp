// The VPN-account picker over the stored accounts: each row's look, the switch button, the
// selection mark that stays, and the choice or cancellation handed to the delegate.

#include "SignInScreenFixture.h"

#include "account/AccountRowView.h"
#include "account/SwitchAccountViewController.h"
#include "appkit/Strings.h"
#include "foundation/PreservedPreferences.h"
#include "foundation/User.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>

namespace korvex::test {
namespace {

// Keeps usernames in call order, so comparing the whole vector also catches a repeated call, and
// counts cancellations apart from choices.
class RecordingDelegate final : public AccountSelectionDelegate {
public:
    void didSelectAccount(const VPNAccount& account) override { chosen.push_back(account.username); }
    void didCancelSelection() override { ++cancels; }
    std::vector<std::string> chosen;
    int cancels = 0;
};

class SwitchAccountTest : public SignInScreenFixture {
protected:
    // Accounts are stored before makeDefault() builds the model, and the delegate is set before
    // the sheet goes up. Each call installs a fresh host in the window, so a test may present
    // several pickers in turn; runUntilIdle() lets queued work finish before the rows are read.
    SwitchAccountViewController* present(const std::vector<VPNAccount>& accounts) {
        storeAccounts(accounts);
        host_ = new appkit::ViewController;
        host_->setView(new QWidget);
        window_->setContentViewController(host_);
        auto* picker = new SwitchAccountViewController(SwitchAccountModel::makeDefault());
        picker->setSelectionDelegate(&delegate_);
        host_->presentViewControllerAsSheet(picker);
        runUntilIdle();
        return picker;
    }
    static QColor textColor(QLabel* label) { return label->palette().color(QPalette::WindowText); }

    // One recorder serves every picker a test presents, so its entries add up over the whole test.
    RecordingDelegate delegate_;
    QPointer<appkit::ViewController> host_;
};

// Stored accounts and expected rows are matched by index, so the picker must keep the stored
// order. current_user is both expired and in use: its image is BlackMark instead of ExpireDot,
// while the status text and colour stay those of an expired account.
TEST_F(SwitchAccountTest, EachRowShowsItsAccountStatusAndTheAccountInUse) {
    User::makeStandard().setVpnUsername("current_user");
    auto* picker = present({account("active_user", "active"), account("paid_user", "paid"),
                            account("expired_user", "expired"), account("disabled_user", "disabled"),
                            account("current_user", "expired"), account("odd_user", "in-active"),
                            account("strange_user", "on hold")});
    struct Row {
        const char* name;
        QString status;
        QString image;
        std::optional<QColor> statusColor;
    };
    const Row rows[] = {
        {"active_user", "", "", std::nullopt},
        {"paid_user", "", "", std::nullopt},
        {"expired_user", "Account Expired", "ExpireDot", AccountRowView::expiredColor()},
        {"disabled_user", "Account Disabled", "DisableDot", AccountRowView::disabledColor()},
        {"current_user", "Account Expired", "BlackMark", AccountRowView::expiredColor()},
        {"odd_user", "Account In-Active", "", std::nullopt},
        {"strange_user", "Account On Hold", "", std::nullopt},
    };
    ASSERT_EQ(picker->tableView()->count(), static_cast<int>(std::size(rows)));
    // Row 0 is active and has no status text, so its colour is the reference for rows whose
    // statusColor is empty.
    const QColor plain = picker->row(0)->userStatus()->palette().color(QPalette::WindowText);
    for (int i = 0; i < static_cast<int>(std::size(rows)); ++i) {
        const auto& expected = rows[i];
        SCOPED_TRACE(expected.name);
        auto* row = picker->row(i);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->userName()->text(), expected.name);
        EXPECT_EQ(row->userStatus()->text(), expected.status);
        EXPECT_EQ(row->imageName(), expected.image);
        EXPECT_EQ(textColor(row->userStatus()), expected.statusColor.value_or(plain));
        EXPECT_EQ(textColor(row->userName()), AccountRowView::nameColor());
        // Holds for current_user too: being the account in use does not preselect a row.
        EXPECT_FALSE(row->isSelected());
    }
}

// Both stored accounts are active, so the button depends only on whether the chosen row is the one
// in use. With second_user in use, row 1 leaves it disabled and row 0 enables it; with no account
// in use, row 1 enables it.
TEST_F(SwitchAccountTest, SwitchIsEnabledOnlyForAnotherAccountAndTheMarkStays) {
    struct Case {
        const char* name;
        std::optional<std::string> inUse;
        int row;
        bool enabled;
    };
    const Case cases[] = {
        {"the account in use", "second_user", 1, false},
        {"another account", "second_user", 0, true},
        {"no account in use", std::nullopt, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        User::makeStandard().setVpnUsername(c.inUse);
        auto* picker = present({account("first_user", "active"), account("second_user", "active")});
        EXPECT_FALSE(picker->switchButton()->isEnabled()) << "nothing selected yet";
        picker->tableView()->setCurrentRow(c.row);
        runUntilIdle();
        EXPECT_EQ(picker->switchButton()->isEnabled(), c.enabled);
        auto* chosen = picker->row(c.row);
        EXPECT_TRUE(chosen->isSelected()) << "the chosen row shows as selected";
        EXPECT_EQ(textColor(chosen->userName()), QColor(Qt::white));
        // With two rows, 1 - c.row is the other one: 1 for row 0, 0 for row 1.
        EXPECT_FALSE(picker->row(1 - c.row)->isSelected());
        EXPECT_TRUE(picker->model().userAccounts()[static_cast<std::size_t>(c.row)].isSelected);
        // Clearing the list's selection must not clear the model's choice, which is compared below
        // with the row picked earlier.
        picker->tableView()->clearSelection();
        runUntilIdle();
        EXPECT_EQ(picker->model().selectedAccount.username, picker->model().userAccounts()[c.row].username)
            << "deselecting keeps the last choice";
        picker->cancelButton()->click();
        runUntilIdle();
    }
}

TEST_F(SwitchAccountTest, SwitchAndCancelReachTheDelegateAndClose) {
    User::makeStandard().setVpnUsername("first_user");
    auto* picker = present({account("first_user", "active"), account("second_user", "expired")});
    QPointer<SwitchAccountViewController> alive(picker);
    // second_user is expired and can still be chosen. click() does nothing on a disabled button,
    // so the button has to be enabled by the time setCurrentRow() returns, with no event loop turn
    // in between.
    picker->tableView()->setCurrentRow(1);
    picker->switchButton()->click();
    runUntilIdle();
    EXPECT_EQ(delegate_.chosen, std::vector<std::string>{"second_user"});
    EXPECT_EQ(window_->attachedSheet(), nullptr);

    present({account("first_user", "active")})->cancelButton()->click();
    runUntilIdle();
    // One after both pickers, so the earlier switch did not count as a cancellation.
    EXPECT_EQ(delegate_.cancels, 1);
    EXPECT_EQ(window_->attachedSheet(), nullptr);

    // With no accounts there is no row to select, so the button stays disabled.
    auto* empty = present({});
    EXPECT_EQ(empty->tableView()->count(), 0);
    EXPECT_FALSE(empty->switchButton()->isEnabled());
}

}  // namespace
}  // namespace korvex::test
