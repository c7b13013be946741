/*
 * Drives one StatusMenu from outside and reads back its icon, its menu entries and the button in
 * its popover. The icon test posts connection notifications itself, while the other tests set the
 * state on the control and let it settle before they click. A menu exists only between a click on
 * the status item and its hiding, so the helpers open a new one each time.
 */
#include <QAction>
#include <QMenu>
#include <QPushButton>

#include "DashboardFixture.h"
#include "api/AppManager.h"
#include "dashboard/StatusMenu.h"
#include "engine/KelvoNotificationName.h"

namespace korvex::test {
namespace {

class StatusMenuTest : public DashboardFixture {
protected:
    StatusMenuTest() : menu_(std::make_unique<StatusMenu>(AppPreferences::makeStandard(), Kelvo::makeDefault())) {}

    // Gives each entry as "text|shortcut", so an entry with no shortcut ends in the bar, as in
    // "Connect|". The menu is hidden and the loop run again before returning, so that the next
    // call starts with no menu open.
    QStringList entries() {
        menu_->statusMenuClicked();
        runUntilIdle();
        QStringList out;
        if (auto* menu = menu_->openMenu()) {
            for (auto* action : menu->actions()) out << action->text() + "|" + action->shortcut().toString();
            menu->hide();
        }
        runUntilIdle();
        return out;
    }
    // Leaves the menu open, unlike entries(): the action is a descendant of the menu, which goes
    // away once hidden, and the caller still has to trigger it.
    QAction* entry(const QString& name) {
        menu_->statusMenuClicked();
        runUntilIdle();
        return menu_->openMenu() ? menu_->openMenu()->findChild<QAction*>(name) : nullptr;
    }

    std::unique_ptr<StatusMenu> menu_;
};

TEST_F(StatusMenuTest, TheIconFollowsTheConnectionState) {
    EXPECT_EQ(menu_->iconName(), "StatusMenuDisconnected");
    EXPECT_FALSE(menu_->statusItem()->image().isNull());
    struct Row {
        KelvoConnectionState state;
        std::optional<std::int64_t> errorCode;
        QString icon;
    };
    // The rows run in order on one menu, so each starts from the icon the row before it left. The
    // 5043 row proves something only because a Connecting row comes just before it; the 5060 row
    // then moves the same icon to disconnected.
    const std::vector<Row> rows{
        {KelvoConnectionState::Connecting, {}, "StatusMenuConnecting"},
        {KelvoConnectionState::Connected, {}, "StatusMenuConnected"},
        {KelvoConnectionState::Redialing, {}, "StatusMenuConnecting"},
        {KelvoConnectionState::UnableToBrowse, {}, "StatusMenuConnected"},
        {KelvoConnectionState::Disconnecting, {}, "StatusMenuConnecting"},
        {KelvoConnectionState::Disconnected, {}, "StatusMenuDisconnected"},
        {KelvoConnectionState::Connecting, {}, "StatusMenuConnecting"},
        // A dial error the engine retries by itself leaves the icon as it was.
        {KelvoConnectionState::UnableToConnect, 5043, "StatusMenuConnecting"},
        {KelvoConnectionState::UnableToConnect, 5060, "StatusMenuDisconnected"},
        {KelvoConnectionState::Connected, {}, "StatusMenuConnected"},
        {KelvoConnectionState::UnableToConnect, {}, "StatusMenuDisconnected"},
    };
    for (const auto& row : rows) {
        Kelvo::ConnectionInfo info;
        info.state = row.state;
        if (row.errorCode) {
            AppError error;
            error.code = *row.errorCode;
            info.error = error;
        }
        postInfo(info);
        EXPECT_EQ(menu_->iconName(), row.icon) << caseName(row.state);
        EXPECT_FALSE(menu_->statusItem()->image().isNull());
    }
    // The payload is a plain int instead of a ConnectionInfo, and the icon must stay as the last
    // row left it.
    center_->post(std::string(KelvoNotificationName::KelvoVPNStateNotification), 3);
    runUntilIdle();
    EXPECT_EQ(menu_->iconName(), "StatusMenuDisconnected");
}

TEST_F(StatusMenuTest, TheMenuOffersConnectOrDisconnectByStatus) {
    struct Row {
        kelvosdk::KelvoVPNState state;
        QString toggle;
    };
    // Disconnect is offered while an attempt is running as well as when connected, since it also
    // cancels the attempt. Disconnecting already offers Connect.
    const std::vector<Row> rows{
        {kelvosdk::KelvoVPNState::Disconnected, "Connect"},
        {kelvosdk::KelvoVPNState::Connecting, "Disconnect"},
        {kelvosdk::KelvoVPNState::Connected, "Disconnect"},
        {kelvosdk::KelvoVPNState::Disconnecting, "Connect"},
        {kelvosdk::KelvoVPNState::Invalid, "Connect"},
    };
    for (const auto& row : rows) {
        control_->setState(row.state);
        settle();
        EXPECT_EQ(entries(), (QStringList{row.toggle + "|", "Open KorvexVPN|O", "Quit KorvexVPN|Q"}))
            << static_cast<int>(row.state);
    }
}

TEST_F(StatusMenuTest, TheMenuExistsOnlyWhileOpen) {
    menu_->statusMenuClicked();
    runUntilIdle();
    ASSERT_NE(menu_->openMenu(), nullptr);
    EXPECT_EQ(menu_->statusItem()->menu(), menu_->openMenu());
    menu_->openMenu()->hide();
    runUntilIdle();
    EXPECT_EQ(menu_->statusItem()->menu(), nullptr);
    EXPECT_EQ(menu_->openMenu(), nullptr);
}

TEST_F(StatusMenuTest, ToggleCancelsAnAttemptAndDisconnectsAConnection) {
    control_->setState(kelvosdk::KelvoVPNState::Connecting);
    settle();
    entry("toggleConnect")->trigger();
    settle();
    // Rules out only the number that goes with the state set above, 2 for Connecting and 3 for
    // Connected below, without fixing which status follows.
    EXPECT_NE(manager_->getCurrentVPNStatus(), 2);

    control_->setState(kelvosdk::KelvoVPNState::Connected);
    settle();
    // Set by hand, so that finding it false afterwards shows that the disconnect cleared it.
    AppManager::shared().lastVPNStateConnected = true;
    entry("toggleConnect")->trigger();
    settle();
    EXPECT_NE(manager_->getCurrentVPNStatus(), 3);
    EXPECT_FALSE(AppManager::shared().lastVPNStateConnected);
    EXPECT_EQ(sheetText(), "");
}

TEST_F(StatusMenuTest, ConnectRunsTheAccountCheckThenConnectsTheRecommendation) {
    // Stored before the first click, so that the missing request in the signed-out half comes from
    // the account check and not from having no server to connect to.
    storeRecommended(std::make_shared<Server>("FR", "France", ServerType::Country, "FR"));
    entry("toggleConnect")->trigger();
    settle();
    EXPECT_NE(sheetText(), "");
    EXPECT_TRUE(posted(KelvoNotificationName::KelvoVPNConnectionRequestedNotification).empty());
    // The first sheet has to be answered here, because the signed-in half expects no sheet text.
    pressSheetButton(0);

    signIn();
    entry("toggleConnect")->trigger();
    settle();
    EXPECT_EQ(sheetText(), "");
    EXPECT_EQ(posted(KelvoNotificationName::KelvoVPNConnectionRequestedNotification),
              std::vector<std::string>{"FR"});
}

TEST_F(StatusMenuTest, ThePopoversToggleCancelsDisconnectsOrConnectsTheFastestServer) {
    signIn();
    storeRecommended(std::make_shared<Server>("FR", "France", ServerType::Country, "FR"));
    auto* popover = menu_->menuPopover();
    ASSERT_NE(popover, nullptr);
    auto* button = popover->view()->findChild<QPushButton*>("toggleConnection");
    ASSERT_NE(button, nullptr);
    struct Row {
        std::optional<kelvosdk::KelvoVPNState> before;
        std::int64_t statusAfterIsNot;
        std::vector<std::string> requested;
    };
    // The last row sets no state of its own: it clicks from where the disconnect in the second row
    // left the connection, and so must ask for the stored server.
    const std::vector<Row> rows{
        {kelvosdk::KelvoVPNState::Connecting, 2, {}},
        {kelvosdk::KelvoVPNState::Connected, 3, {}},
        {std::nullopt, -1, {"FR"}},
    };
    for (const auto& row : rows) {
        if (row.before) {
            control_->setState(*row.before);
            settle();
        }
        AppManager::shared().lastVPNStateConnected = true;
        // Posted requests pile up over the whole test, so only those after this count belong to
        // the click. With 0 before and "FR" posted, the compared tail is {"FR"}.
        const auto requestedBefore = posted(KelvoNotificationName::KelvoVPNConnectionRequestedNotification).size();
        button->click();
        settle();
        EXPECT_NE(manager_->getCurrentVPNStatus(), row.statusAfterIsNot);
        const auto requested = posted(KelvoNotificationName::KelvoVPNConnectionRequestedNotification);
        EXPECT_EQ(std::vector<std::string>(requested.begin() + requestedBefore, requested.end()), row.requested);
        // Only the Connected row clears the flag. An empty optional differs from Connected, so the
        // last row expects true, as does the cancelled attempt.
        EXPECT_EQ(AppManager::shared().lastVPNStateConnected, row.before != kelvosdk::KelvoVPNState::Connected);
        EXPECT_EQ(sheetText(), "");
    }
}

}  // namespace
}  // namespace korvex::test
