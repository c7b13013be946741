/*
 * Checks how the protocols pane stores a choice, when it asks before reconnecting, and how it
 * presents the state of the OpenVPN and WireGuard extensions. open() gives the pane a connect
 * function that records each request instead of dialling, along with the preferences stored at
 * that moment, which lets a test prove that storing came before reconnecting. connectTo() and
 * statuses() set the outside state and pump the queues, pick() and the clicks play the user, and
 * pressSheetButton() answers the alert that follows.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

#include "PanesFixture.h"
#include "appkit/Storyboard.h"
#include "appkit/testing/SheetProbe.h"
#include "shell/PageRegistry.h"
#include "foundation/AppPreferences.h"
#include "foundation/PreservedPreferences.h"
#include "kelvosdk/testing/KelvoControl.h"
#include "preferences/ProtocolsAlertViewController.h"
#include "preferences/ProtocolsViewController.h"

namespace korvex::test {
namespace {

// One recorded reconnect: the server asked for, and both protocol preferences as they stood when
// the request was made, not when the test looks at them.
struct Connected {
    std::string server;
    bool automaticStored = false;
    VPNProtocol protocolStored = VPNProtocol::IPSec;
};

class ProtocolsPaneTest : public PreferencesFixture {
protected:
    ProtocolsViewController& open() {
        // Preferences are read inside the call because only there can the order of storing and
        // connecting be seen. The completion is not called, so a test sees the request but no
        // finished connection. A request without a server is recorded with an empty id.
        auto connect = [this](std::shared_ptr<Kelvo>, const Alert::ConnectRequest& request, Alert::ConnectCompletion) {
            const auto stored = PreservedPreferences::makeStandard();
            connects_.push_back({request.server ? request.server->id : "", stored.automaticProtocol(),
                                 stored.selectedProtocol()});
        };
        auto* pane = new ProtocolsViewController(ProtocolsModel(PreservedPreferences::makeStandard(),
                                                                AppPreferences::makeStandard(), Kelvo::makeDefault(),
                                                                EventTracker::makeDefault(), connect));
        // As the storyboard makes it, so its segues resolve.
        pane->setIdentifier(ProtocolsViewController::sceneIdentifier);
        pane->setStoryboard(&appkit::Storyboard::named(PageRegistry::storyboardName));
        window_->setContentViewController(pane);
        runUntilIdle();
        return *pane;
    }
    // The last connection is stored before the state changes, so code reacting to Connected
    // already finds this server. Passing nullopt means the server has no protocol list at all,
    // which is not the same as a list lacking the picked protocol.
    void connectTo(std::optional<std::vector<VPNProtocol>> protocols) {
        auto server = std::make_shared<Server>("DE", "Germany", ServerType::Country, "DE");
        server->protocols = std::move(protocols);
        LastConnection last;
        last.server = server;
        last.connectVia = ConnectVia::Country;
        AppPreferences::makeStandard().setLastConnection(last);
        control_->setState(kelvosdk::KelvoVPNState::Connected);
        settle();
    }
    // Check the pane only after this returns, when the queue has handled both writes; between the
    // two setters the pair is half updated.
    void statuses(std::int64_t openVPN, std::int64_t wireGuard) {
        auto app = AppPreferences::makeStandard();
        app.setOpenVPNSystemExtensionStatus(openVPN);
        app.setWgSystemExtensionStatus(wireGuard);
        runUntilIdle();
    }
    static void pick(ProtocolsViewController& pane, const QString& title) {
        // Triggers the entry whose text matches exactly, without opening the menu. A title that
        // matches nothing does nothing, and the failure shows only in the caller's later checks.
        for (QAction* action : pane.protocolPopup()->menu()->actions())
            if (action->text() == title) action->trigger();
    }

    std::vector<Connected> connects_;
};

TEST_F(ProtocolsPaneTest, CombinedExtensionStatusLetsTheMoreUrgentStateWin) {
    struct Row {
        std::int64_t openVPN, wireGuard, expected;
    };
    // The rows rank the states: 4 beats 3, 3 beats 2, 2 beats 1, and the result is 1 only when
    // both are 1. A 0 also beats 3, so 3/2 gives 3 but 3/0 gives 0. Values outside the known
    // range, such as 7 or -1, count as 0. Swapped pairs show that it does not matter which
    // extension holds which state.
    const Row rows[] = {{4, 1, 4}, {1, 4, 4}, {2, 3, 3}, {3, 2, 3}, {1, 2, 2}, {1, 1, 1},
                        {0, 3, 0}, {3, 0, 0}, {7, 1, 0}, {1, -1, 0}, {4, 3, 4}};
    auto& pane = open();
    // One pane serves all rows, so the model has to work the status out afresh and not keep the
    // value from when it opened.
    for (const auto& row : rows) {
        statuses(row.openVPN, row.wireGuard);
        EXPECT_EQ(pane.model().systemExtensionStatus(), row.expected) << row.openVPN << "/" << row.wireGuard;
    }
}

TEST_F(ProtocolsPaneTest, PickingWhileDisconnectedStoresAtOnceAndAsksNothing) {
    PreservedPreferences::makeStandard().setAutomaticProtocol(false);
    auto& pane = open();
    // With nothing connected there is no connection to interrupt, so the choice is stored without
    // a sheet and without a connect request.
    pick(pane, "WireGuard");
    runUntilIdle();
    EXPECT_EQ(PreservedPreferences::makeStandard().selectedProtocol(), VPNProtocol::WireGuard);
    EXPECT_EQ(pane.protocolPopup()->text(), "WireGuard");
    EXPECT_EQ(appkit::testing::sheetOn(window_.get()), nullptr);
    EXPECT_TRUE(connects_.empty());
}

TEST_F(ProtocolsPaneTest, PickingWhileConnectedAsksWithTheMessageForTheServersProtocols) {
    struct Row {
        const char* name;
        std::optional<std::vector<VPNProtocol>> offered;
        const char* picked;
        QString message;
        bool accept;
    };
    // The message depends on whether the connected server's list holds the picked protocol. With
    // only IKEv2 in the list, WireGuard gets the "not supported" text; with IKEv2 and UDP, picking
    // UDP gets the ordinary one. A server without a list is treated as offering the protocol.
    const Row rows[] = {
        {"not offered, declined", std::vector<VPNProtocol>{VPNProtocol::IKEv2}, "WireGuard",
         appkit::Strings::localized("alert.protocol.change.reconnect.not.supported.message"), false},
        {"offered, accepted", std::vector<VPNProtocol>{VPNProtocol::IKEv2, VPNProtocol::UDP}, "OpenVPN - UDP",
         appkit::Strings::localized("alert.protocol.change.reconnect.message"), true},
        {"no list, accepted", std::nullopt, "IPSec", appkit::Strings::localized("alert.protocol.change.reconnect.message"),
         true},
    };
    PreservedPreferences::makeStandard().setAutomaticProtocol(false);
    auto& pane = open();
    connectTo(std::nullopt);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Emptied for each row, so the count checked below belongs to this pick alone.
        connects_.clear();
        connectTo(row.offered);
        pick(pane, row.picked);
        runUntilIdle();
        EXPECT_TRUE(sheetText().endsWith(row.message)) << sheetText().toStdString();
        // Button 0 accepts the reconnect, button 1 declines it.
        ASSERT_TRUE(pressSheetButton(row.accept ? 0 : 1));
        settle();
        // The menu title doubles as the expected value: "OpenVPN - UDP" converts to
        // VPNProtocol::UDP. Each title in the table must be a known display name, since the result
        // is dereferenced.
        const auto expected = VPNProtocol::fromDisplayName(std::string(row.picked));
        // Declining refuses only the reconnect; the picked protocol stays stored. Switching to
        // automatic, tested next, is different: there a refusal undoes the choice.
        EXPECT_EQ(PreservedPreferences::makeStandard().selectedProtocol(), *expected) << "stored either way";
        EXPECT_EQ(pane.protocolPopup()->text(), row.picked);
        // Stops the test on a wrong count, because connects_[0] would otherwise read past the end
        // of an empty vector.
        ASSERT_EQ(connects_.size(), row.accept ? 1U : 0U);
        if (row.accept) {
            EXPECT_EQ(connects_[0].server, "DE") << "the last connection's server, not a new recommendation";
            EXPECT_EQ(connects_[0].protocolStored, *expected);
        }
    }
}

TEST_F(ProtocolsPaneTest, AutomaticOnWhileConnectedIsStoredBeforeTheReconnectAndUndoneWhenDeclined) {
    auto preferences = PreservedPreferences::makeStandard();
    preferences.setAutomaticProtocol(false);
    auto& pane = open();
    connectTo(std::nullopt);

    pane.btnAutomatic()->click();
    runUntilIdle();
    // The first pass declines, so the store, both radio buttons and the manual controls must be
    // back where they were before the click.
    ASSERT_TRUE(pressSheetButton(1));
    EXPECT_FALSE(PreservedPreferences::makeStandard().automaticProtocol());
    EXPECT_TRUE(pane.btnManual()->isChecked());
    EXPECT_FALSE(pane.btnAutomatic()->isChecked());
    EXPECT_FALSE(pane.bottomStack1()->isHidden());
    EXPECT_TRUE(connects_.empty());

    pane.btnAutomatic()->click();
    runUntilIdle();
    ASSERT_TRUE(pressSheetButton(0));
    ASSERT_EQ(connects_.size(), 1U);
    // This value was captured inside the connect call, so it proves that the preference was
    // written before the request. Reading the store afterwards, as the next line does, cannot show
    // the order.
    EXPECT_TRUE(connects_[0].automaticStored) << "the reconnect must dial with automatic choice";
    EXPECT_TRUE(PreservedPreferences::makeStandard().automaticProtocol());
    EXPECT_TRUE(pane.btnAutomatic()->isChecked());
    EXPECT_TRUE(pane.bottomStack1()->isHidden());
    EXPECT_TRUE(pane.bottomStack3()->isHidden());
}

TEST_F(ProtocolsPaneTest, LeavingAutomaticMakesTheLastDialledProtocolTheManualOne) {
    auto preferences = PreservedPreferences::makeStandard();
    preferences.setAutomaticProtocol(true);
    // The manual choice and the dialled protocol differ, so ending on UDP shows that the dialled
    // one was taken over and the old IKEv2 choice was not simply restored.
    preferences.setSelectedProtocol(VPNProtocol::IKEv2);
    preferences.setDialedProtocol(VPNProtocol::UDP);
    auto& pane = open();
    pane.btnManual()->click();
    runUntilIdle();
    // Leaving automatic asks for confirmation even though this test sets up no connection.
    ASSERT_TRUE(pressSheetButton(0));
    EXPECT_FALSE(PreservedPreferences::makeStandard().automaticProtocol());
    EXPECT_EQ(PreservedPreferences::makeStandard().selectedProtocol(), VPNProtocol::UDP);
    EXPECT_EQ(pane.protocolPopup()->text(), "OpenVPN - UDP");
    EXPECT_FALSE(pane.bottomStack1()->isHidden());

    pane.fallbackSwitch()->click();
    runUntilIdle();
    // Here button 1 is the answer that leaves the fallback on, unlike in the reconnect sheets,
    // where it declines.
    ASSERT_TRUE(pressSheetButton(1)) << "the fallback warning";
    EXPECT_TRUE(PreservedPreferences::makeStandard().connectToFallback());
    EXPECT_TRUE(pane.fallbackSwitch()->isChecked());
}

TEST_F(ProtocolsPaneTest, StoredTcpShowsInTheTitleThoughNoEntryOffersIt) {
    auto preferences = PreservedPreferences::makeStandard();
    preferences.setAutomaticProtocol(false);
    preferences.setSelectedProtocol(VPNProtocol::TCP);
    auto& pane = open();
    // The title has to come from the stored protocol, not from a menu entry; otherwise a stored
    // TCP would appear as some other protocol.
    EXPECT_EQ(pane.protocolPopup()->text(), "OpenVPN - TCP");
    QStringList offered;
    for (QAction* action : pane.protocolPopup()->menu()->actions()) offered << action->text();
    // List comparison includes the order, so moving a menu entry fails this check as well as
    // adding or removing one.
    EXPECT_EQ(offered, (QStringList{"IKEv2", "IPSec", "WireGuard", "OpenVPN - UDP"}));
}

TEST_F(ProtocolsPaneTest, ExtensionRowFollowsTheStatusAndOnlyInstallRunsTheInstaller) {
    using Action = ProtocolsViewController::ExtensionAction;
    struct Row {
        std::int64_t openVPN, wireGuard;
        bool rowShown;
        Action action;
        QString buttonKey;
    };
    // The row follows the combined status: 1 hides it, 3 asks for approval, 2 for a reboot, 4
    // reports an error and 0 offers installation. For example, 1/3 combines to 3 and shows the
    // approval button. The installation row must stay last, because its click starts the installer
    // and the rows before it expect an empty call log.
    const Row rows[] = {
        {1, 1, false, Action::none, ""},
        {1, 3, true, Action::approval, "protocol.system.extension.user.approval.button.title"},
        {2, 1, true, Action::rebootRequired, "protocol.system.extension.reboot.required.button.title"},
        {4, 1, true, Action::error, "protocol.system.extension.error.button.title"},
        {0, 1, true, Action::installation, "protocol.system.extension.not.installed.button.title"},
    };
    PreservedPreferences::makeStandard().setAutomaticProtocol(false);
    // Stored ahead of the error row, whose message must contain this code.
    AppPreferences::makeStandard().setOpenVPNSystemExtensionErrorCode(17);
    auto& pane = open();
    std::vector<QUrl> opened;
    // Links are recorded instead of opened, and returning true reports them as opened.
    appkit::Workspace::shared().setURLOpener([&](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    for (const auto& row : rows) {
        SCOPED_TRACE(row.openVPN * 10 + row.wireGuard);
        const bool automatic = pane.btnAutomatic()->isChecked();
        statuses(row.openVPN, row.wireGuard);
        settle();
        EXPECT_EQ(pane.btnAutomatic()->isChecked(), automatic) << "the radios stay";
        EXPECT_EQ(!pane.bottomStack2()->isHidden(), row.rowShown);
        if (!row.rowShown) continue;
        EXPECT_EQ(pane.extensionAction(), row.action);
        EXPECT_EQ(pane.systemExtensionButton()->text(), appkit::Strings::localized(row.buttonKey));
        pane.systemExtensionButton()->click();
        settle();
        if (row.action == Action::approval) {
            auto* sheet = appkit::testing::sheetOn(window_.get());
            ASSERT_NE(sheet, nullptr);
            QStringList texts;
            for (auto* label : sheet->findChildren<QLabel*>()) texts << label->text();
            EXPECT_TRUE(texts.contains(appkit::Strings::localized("system.extension.install.title"))) << texts.join("|").toStdString();
            // Closed here so that the following rows do not start with this sheet still attached.
            window_->endSheet(sheet);
            runUntilIdle();
        }
        if (row.action == Action::error) {
            EXPECT_TRUE(pane.systemExtensionErrorMessage().contains("17"));
            // The vector is shared by all rows, so a size of 1 also shows that the approval and
            // reboot rows opened no link.
            ASSERT_EQ(opened.size(), 1U);
            EXPECT_EQ(opened[0].host(), "support.korvexvpn.test");
        }
        if (row.action != Action::installation) {
            EXPECT_EQ(pkexecCalls(), "") << "only Install runs the installer";
        }
    }
    // Install with a failing installer: both extensions report its code.
    pkexecAnswers(3);
    // This finds the call made by the installation row in the loop; the click that meets exit code
    // 3 comes only afterwards.
    EXPECT_NE(pkexecCalls().find("KorvexServicesInstaller"), std::string::npos) << pkexecCalls();
    statuses(0, 0);
    pane.systemExtensionButton()->click();
    settle();
    EXPECT_EQ(AppPreferences::makeStandard().openVPNSystemExtensionStatus(), AppPreferences::Failed);
    // Expecting 3 and not the 17 stored at the start shows that the installer's exit code was
    // written.
    EXPECT_EQ(AppPreferences::makeStandard().openVPNSystemExtensionErrorCode(), 3);
    EXPECT_EQ(pane.extensionAction(), Action::error);
    // A successful install whose services do not answer leaves both not installed.
    pkexecAnswers(0);
    // Back to 0/0, because after the failure the button stands for the error action, which does
    // not run the installer.
    statuses(0, 0);
    pane.systemExtensionButton()->click();
    settle();
    EXPECT_EQ(AppPreferences::makeStandard().wgSystemExtensionStatus(), AppPreferences::NothingRecorded);
    EXPECT_EQ(pane.extensionAction(), Action::installation);
    // The workspace is shared and the opener refers to the local vector, so it is replaced before
    // that vector goes out of scope.
    appkit::Workspace::shared().setURLOpener({});
}

}  // namespace
}  // namespace korvex::test
