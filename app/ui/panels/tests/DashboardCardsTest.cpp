/*
 * Puts a dashboard card into the fixture's window, clicks or calls it, and checks what follows:
 * connection requests, the stored last connection, sheets, the SDK status and opened pages. The
 * cards take servers and account from stored preferences, so a test fills those first, shows the
 * card, acts, and calls settle() before reading results. The window, the notification list and the
 * SDK state are shared between table rows, so rows clear or reset what they left. Two further
 * tests check the server type mapping and the dark appearance choice without showing a card.
 */
#include "PanelsFixture.h"

#include "appkit/Alert.h"
#include "appkit/Strings.h"
#include "appkit/testing/SheetProbe.h"
#include "engine/KelvoNotificationName.h"
#include "foundation/Bundle.h"
#include "foundation/AppPreferences.h"
#include "kit/Appearance.h"
#include "foundation/PreservedPreferences.h"
#include "foundation/User.h"
#include "panels/DashboardCancelController.h"
#include "panels/DashboardFirstController.h"
#include "panels/DashboardRecentController.h"
#include "panels/DashboardRecentModel.h"

#include <QApplication>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QUrlQuery>

#include <tuple>

using namespace korvex;

namespace {

class DashboardCardsTest : public test::PanelsFixture {
protected:
    ~DashboardCardsTest() override {
        // Cards are locals of the test bodies and are gone by now; the window lets go of its
        // content view while the fixture's members still exist.
        window_->setContentView(nullptr);
        runUntilIdle();
    }

    // Shows the card and runs the work its appearance queues, so a click afterwards meets a card
    // that has started. The caller owns the card and has to keep it for as long as it is used.
    template <class Card>
    std::unique_ptr<Card> show() {
        auto card = std::make_unique<Card>();
        window_->setContentView(card->view());
        runUntilIdle();
        return card;
    }
    // An account has two halves: the user name and active status in the defaults, and the
    // credential in the SDK. Both use the same user name. Nothing here undoes it within a test.
    void signIn() {
        (void)defaults_->set("UserPreferences.vpnUsername", std::string("vpnuser"));
        (void)defaults_->set("UserPreferences.status", std::string("active"));
        sdk_->setKelvoCredential(kelvosdk::KelvoCredential("vpnuser", "secret"));
    }
    static ServerPointer dedicated(const std::string& id) {
        auto server =
            std::make_shared<Server>(id, "Dedicated " + id, ServerType::DedicatedIp, "US");
        server->host = id + ".dedicated.korvexvpn.test";
        return server;
    }
    // Lists the server ids of the connection requests in posting order. The pointer form of
    // any_cast gives null on another type instead of throwing, so a request without a usable
    // server still counts, as an empty id. Callers clear posted_ first to see only their own
    // click.
    std::vector<std::string> requested() {
        std::vector<std::string> out;
        for (const auto& n : posted_) {
            if (n.name != KelvoNotificationName::KelvoVPNConnectionRequestedNotification) continue;
            const auto* server = std::any_cast<ServerPointer>(&n.object);
            out.push_back(server && *server ? (*server)->id : std::string());
        }
        return out;
    }
    // Empty means no sheet. A sheet that is not an alert gives a marker text, so it cannot pass
    // for no sheet in a comparison.
    QString sheetTitle() {
        auto* sheet = appkit::testing::sheetOn(window_.get());
        if (!sheet) return {};
        auto* alert = appkit::Alert::forWindow(sheet);
        return alert ? alert->messageText() : QString("<sheet>");
    }
    // Repeats until none is attached, in case another sheet takes the place of the one ended. The
    // loop relies on endSheet() acting at once, as events are run only afterwards.
    void closeSheets() {
        while (auto* sheet = window_->attachedSheet()) window_->endSheet(sheet);
        runUntilIdle();
    }
    // Finds the button by object name and gives null if the name is not there; callers use the
    // result unchecked.
    QPushButton* button(appkit::ViewController& card, const char* name) {
        return card.view()->findChild<QPushButton*>(name);
    }
};

// The two cards have different servers, rec and recent, so the requested id proves which store the
// click used. Both servers are of the dedicated type, hence the expected ConnectVia.
TEST_F(DashboardCardsTest, BothCardsConnectTheirLocationAsRecentFromTheDashboard) {
    struct Row {
        const char* name;
        bool recentCard;
    };
    for (const auto& row : std::vector<Row>{{"recommended card", false}, {"recent card", true}}) {
        SCOPED_TRACE(row.name);
        signIn();
        PreservedPreferences::makeStandard().setRecents({dedicated("recent")});
        std::unique_ptr<appkit::ViewController> card;
        if (row.recentCard) {
            card = show<DashboardRecentController>();
        } else {
            card = show<DashboardFirstController>();
        }
        settle();
        // The recommended card reads the stored value at the click, after its own refresh.
        AppPreferences::makeStandard().setRecommendedServer(dedicated("rec"));
        // Drops notifications from showing and settling, so that only the click's request is
        // counted.
        posted_.clear();
        button(*card, row.recentCard ? "recentButton" : "recommendedButton")->click();
        settle();
        EXPECT_EQ(requested(), std::vector<std::string>{row.recentCard ? "recent" : "rec"});
        const auto last = AppPreferences::makeStandard().lastConnection();
        ASSERT_TRUE(last);
        EXPECT_EQ(last->connectVia, ConnectVia::DedicatedIp);
        // Both cards record Recent, the recommended one included.
        EXPECT_EQ(last->selectedInterface, SelectedInterface::Recent);
        EXPECT_EQ(last->selectedInterfaceScreen, SelectedInterfaceScreen::Dashboard);
        EXPECT_EQ(last->connectionInitiatedBy, ConnectionInitiatedBy::User);
        EXPECT_EQ(sheetTitle(), "");
        // The first row's connect would otherwise carry over, and the second card would start from
        // a changed SDK state.
        sdkControl_->setState(kelvosdk::KelvoVPNState::Disconnected);
        settle();
    }
}

// By default a QLabel guesses the format and would render a name like this as rich text. text()
// returns the raw string either way, so the format check is what proves the tags are shown as
// typed.
TEST_F(DashboardCardsTest, LocationNamesWithMarkupShowLiterally) {
    struct Row {
        const char* name;
        bool recentCard;
        const char* label;
    };
    const std::string name = "<b>Berlin</b> <img src=\"x\">";
    // The recommended card asks the SDK again as it appears; it answers with the same name.
    kelvosdk::KelvoLocation location;
    location.country = kelvosdk::KelvoCountry{};
    location.country->country = "DE";
    location.country->iso_code = "DE";
    location.country->name = name;
    sdkControl_->answerRecommendedLocation(location);
    for (const auto& row : std::vector<Row>{{"recommended card", false, "lblName"}, {"recent card", true, "recentName"}}) {
        SCOPED_TRACE(row.name);
        auto server = std::make_shared<Server>("DE", name, ServerType::Country, "DE");
        AppPreferences::makeStandard().setRecommendedServer(server);
        PreservedPreferences::makeStandard().setRecents({server});
        std::unique_ptr<appkit::ViewController> card;
        if (row.recentCard) {
            card = show<DashboardRecentController>();
        } else {
            card = show<DashboardFirstController>();
        }
        auto* label = card->view()->findChild<QLabel*>(row.label);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text().toStdString(), name);
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }
}

TEST_F(DashboardCardsTest, ClicksThatMustNotConnect) {
    struct Row {
        const char* name;
        bool signedIn;
        bool stored;
        bool expectSheet;
    };
    for (const auto& row : std::vector<Row>{{"no VPN account: the gate's sheet", false, true, true},
                                            {"nothing stored", true, false, false}}) {
        SCOPED_TRACE(row.name);
        if (row.signedIn) signIn();
        if (row.stored) {
            AppPreferences::makeStandard().setRecommendedServer(dedicated("rec"));
            PreservedPreferences::makeStandard().setRecents({dedicated("recent")});
        }
        for (bool recentCard : {false, true}) {
            posted_.clear();
            std::unique_ptr<appkit::ViewController> card;
            if (recentCard) {
                card = show<DashboardRecentController>();
                button(*card, "recentButton")->click();
            } else {
                card = show<DashboardFirstController>();
                button(*card, "recommendedButton")->click();
            }
            settle();
            EXPECT_TRUE(requested().empty());
            // Without an account the click must end in a sheet instead of a request; the sheet is
            // closed below so the second card is judged on its own.
            EXPECT_EQ(!sheetTitle().isEmpty(), row.expectSheet);
            closeSheets();
        }
    }
}

// The refusal's code and domain pick the sheet, and the expected title is looked up through the
// same localized strings the app uses. Code -1000 in the Network domain must stay silent.
TEST_F(DashboardCardsTest, ARefusedConnectShowsTheSheetForItsCode) {
    struct Row {
        std::int64_t code;
        const char* domain;
        const char* titleKey;  // nullptr: no sheet
    };
    const std::vector<Row> rows{
        {998, "UserStatus", "alert.title.error"},
        {701, "UserStatus", "user.expire.popup.title"},
        {533, "UserStatus", "user.disable.popup.title"},
        {999, "UserStatus", "alert.password.changed.title"},
        {-1001, "Connection", "coc.alert.title"},
        {-1002, "Connection", "coc.same.location.alert.title"},
        {-1000, "Network", nullptr},
    };
    signIn();
    // Supplies the live chat address that Contact Support opens, along with the app's real
    // resources for the titles.
    foundation::Bundle::setMain(std::make_shared<foundation::Bundle>(
        KORVEX_RESOURCES_DIR, foundation::Dictionary{{"Live Chat URL", "https://support.korvexvpn.test/chat"}},
        std::vector<std::string>{"en"}));
    PreservedPreferences::makeStandard().setRecents({dedicated("recent")});
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        // Armed again in each row, before the click that is to be refused.
        sdkControl_->refuseNextConnect(foundation::Error(row.domain, row.code, "refused"));
        auto card = show<DashboardRecentController>();
        card->recentClicked();
        settle();
        EXPECT_EQ(sheetTitle(),
                  row.titleKey ? appkit::Strings::localized(row.titleKey) : QString());
        if (row.code == 701 || row.code == 533) {
            // Contact Support: the live chat, with the app's query items.
            opened_.clear();
            // Button 0 is Contact Support in both of these alerts. The assert stops the test
            // before opened_ is indexed with nothing in it.
            ASSERT_TRUE(appkit::testing::pressAlertButton(window_.get(), 0));
            runUntilIdle();
            ASSERT_EQ(opened_.size(), 1u);
            // The query is cut off because the app appends its own items; one of them is checked
            // separately below.
            EXPECT_EQ(opened_[0].adjusted(QUrl::RemoveQuery), QUrl("https://support.korvexvpn.test/chat"));
            EXPECT_EQ(QUrlQuery(opened_[0]).queryItemValue("platform"), "mac");
        }
        closeSheets();
    }
}

// FastestServer is the one whose counterpart has another name, SmartConnect.
TEST_F(DashboardCardsTest, ServerTypesConnectViaTheirOwnKind) {
    const std::vector<std::pair<ServerType, ConnectVia>> rows{
        {ServerType::Country, ConnectVia::Country},
        {ServerType::City, ConnectVia::City},
        {ServerType::FastestServer, ConnectVia::SmartConnect},
        {ServerType::DedicatedIp, ConnectVia::DedicatedIp},
        {ServerType::Shortcut, ConnectVia::Shortcut}};
    for (const auto& [type, via] : rows) EXPECT_EQ(connectViaFor(type), via);
}

// Status 2 is what the SDK reports after being set to Connecting. The button must be disabled
// within the click itself, before any event runs, and enabled again once the cancel has finished.
TEST_F(DashboardCardsTest, CancelWithTheFirewallOffCancelsAtOnce) {
    signIn();
    sdkControl_->setState(kelvosdk::KelvoVPNState::Connecting);
    settle();
    ASSERT_EQ(sdk_->getCurrentVPNStatus(), 2);
    auto card = show<DashboardCancelController>();
    card->cancelButton()->click();
    EXPECT_FALSE(card->cancelButton()->isEnabled())
        << "a second click cannot start a second cancel";
    settle();
    EXPECT_TRUE(card->cancelButton()->isEnabled());
    EXPECT_NE(sdk_->getCurrentVPNStatus(), 2);
    EXPECT_EQ(sheetTitle(), "");
}

// Calls finishCancel() with true directly, so the test does not depend on how the card finds out
// that the switch is on. Button 1 declines, and the status must still be 2 afterwards.
TEST_F(DashboardCardsTest, CancelWithTheKillSwitchOnAsksFirst) {
    sdkControl_->setState(kelvosdk::KelvoVPNState::Connecting);
    settle();
    auto card = show<DashboardCancelController>();
    card->finishCancel(true);
    settle();
    EXPECT_EQ(sheetTitle(), appkit::Strings::localized("alert.vpn.cancel.title"));
    EXPECT_EQ(sdk_->getCurrentVPNStatus(), 2) << "nothing is cancelled before the user confirms";
    ASSERT_TRUE(appkit::testing::pressAlertButton(window_.get(), 1));
    settle();
    EXPECT_EQ(sdk_->getCurrentVPNStatus(), 2) << "declined";
}

// Stored 1 means light and 2 means dark. Half of the rows pair the choice with the opposite
// palette, such as 2 with a window colour of 240, which must still give dark.
TEST_F(DashboardCardsTest, DarkAppearanceFollowsTheStoredChoiceNotThePaletteTheAppSets) {
    const auto saved = QApplication::palette();
    // Taken before the loop changes the application palette, so the captured one is the system's.
    Appearance::captureSystemPalette();
    QPalette dark = saved;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    QPalette light = saved;
    light.setColor(QPalette::Window, QColor(240, 240, 240));
    for (const auto& [stored, palette, expected] : std::vector<std::tuple<std::int64_t, QPalette, bool>>{
             {1, dark, false}, {2, light, true}, {2, dark, true}, {1, light, false}}) {
        AppPreferences::makeStandard().setAppearance(stored);
        QApplication::setPalette(palette);
        EXPECT_EQ(DashboardFirstController::isDarkAppearance(), expected) << stored;
    }
    // The palette belongs to the whole application and would leak into later tests. The loop uses
    // EXPECT, so a failed row still gets here.
    QApplication::setPalette(saved);
}

}  // namespace
