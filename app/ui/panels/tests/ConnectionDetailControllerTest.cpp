/*
 * Drives the connection detail panel against a local backend, a recording tracker and a test
 * window, and checks its texts, buttons, requests and events. Placing the panel's view in the
 * window loads it, which normally starts the port-forwarding request, so replies, account and
 * preferences have to be set up before makePanel or loadedPanel. loadedPanel also waits for the
 * answer. Loading tracks an event of its own, so tests that compare event lists clear the recorder
 * after it.
 */
#include "PanelsFixture.h"

#include "appkit/Alert.h"
#include "appkit/Strings.h"
#include "appkit/testing/SheetProbe.h"
#include "engine/Kelvo.h"
#include "engine/KelvoNotificationName.h"
#include "foundation/AppPreferences.h"
#include "foundation/PreservedPreferences.h"
#include "foundation/User.h"
#include "addon/AddonDialog.h"
#include "panels/ConnectionDetailController.h"
#include "shell/AppMainViewController.h"

#include <QLabel>
#include <QPushButton>

#include <thread>

using namespace korvex;

namespace {

using json = nlohmann::json;
// Shared by the scripted replies and the lookups of received requests, which have to name the same
// path.
constexpr const char* route = "/user/portforwarding/v3";

// Every key is filled in, so a row that expects a decoding failure gets it from the one thing it
// changes, such as the status "paused".
json policy(bool open, bool blocked, bool except, std::string ports, std::string status = "active") {
    return json{{"open_all_ports", open},   {"block_all_ports", blocked}, {"block_all_ports_except", except},
                {"ports", std::move(ports)}, {"status", std::move(status)}, {"expiry_date", "2030-01-15"}};
}

QString text(const char* key) { return appkit::Strings::localized(key); }

class ConnectionDetailTest : public test::PanelsFixture {
protected:
    std::unique_ptr<ConnectionDetailController> makePanel() {
        auto panel = std::make_unique<ConnectionDetailController>(
            ConnectionDetailModel(networking_, PreservedPreferences::makeStandard(), AppPreferences::makeStandard(),
                                  User::makeStandard(), tracker(), PanelLinks("https://www.korvexvpn.test")));
        // Asks the panel for its view, and so loads it; a panel that is merely constructed sends
        // nothing.
        window_->setContentView(panel->view());
        return panel;
    }
    // Loads the panel and waits for its first port-forwarding answer.
    std::unique_ptr<ConnectionDetailController> loadedPanel() {
        auto panel = makePanel();
        // The flag has to be up as soon as makePanel returns. Otherwise the wait below would end
        // at once, before an answer had arrived.
        EXPECT_TRUE(panel->loadingPortForwardingStatus());
        EXPECT_TRUE(waitFor([&] { return !panel->loadingPortForwardingStatus(); }));
        return panel;
    }
    const test::RecordingTracking::Tracked* lastEvent() const {
        // Points into the recorder's list, so read it before the list is cleared or grows; null
        // when nothing was tracked.
        return recorder_->tracked.empty() ? nullptr : &recorder_->tracked.back();
    }
};

TEST_F(ConnectionDetailTest, ShowsEachTrafficDirectionInBytesOnItsOwn) {
    struct Row {
        const char* name;
        std::uint64_t in, out;
        const char *dataIn, *inUnit, *dataOut, *outUnit;
    };
    // Each unit is 1024 times the one before, and a value moves to the next unit only on reaching
    // it exactly.
    constexpr std::uint64_t KB = 1024, MB = KB * KB, GB = MB * KB, TB = GB * KB;
    // The unit is chosen before rounding: MB - 1 is 1023.999 KB, which rounds to "1024" and still
    // says KB. Likewise 1264 bytes are 1.234 KB and show as "1.23", while one and a half GB drops
    // its trailing zero and shows "1.5". The two directions pick their units separately.
    const std::vector<Row> rows{
        {"below a kilobyte still shows", 1023, 0, "1023", "B", "0", "B"},
        {"kilobyte in, bytes out", KB, 10, "1", "KB", "10", "B"},
        {"exact megabyte", MB, MB - 1, "1", "MB", "1024", "KB"},
        {"fraction kept", GB + GB / 2, 5 * KB, "1.5", "GB", "5", "KB"},
        {"exact terabyte", TB, 3 * TB, "1", "TB", "3", "TB"},
        {"at most two fraction digits", 1264, 0, "1.23", "KB", "0", "B"},
        {"sent larger than received", 12, 2 * GB, "12", "B", "2", "GB"},
    };
    auto panel = makePanel();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        panel->showTraffic(row.in, row.out);
        EXPECT_EQ(panel->dataIn(), row.dataIn);
        EXPECT_EQ(panel->dataInUnit(), row.inUnit);
        EXPECT_EQ(panel->dataOut(), row.dataOut);
        EXPECT_EQ(panel->dataOutUnit(), row.outUnit);
        // The value must also be readable by name through Qt's property system, not just through
        // the getter.
        EXPECT_EQ(panel->property("dataIn").toString(), row.dataIn);
    }
}

TEST_F(ConnectionDetailTest, FollowsTrafficNotificationsFromTheEngineThread) {
    auto panel = makePanel();
    // The totals come from another thread, and the panel may change only once the main loop runs.
    // Joining first makes sure the notification has been posted by then.
    std::thread engine([&] {
        center_->post(std::string(KelvoNotificationName::KelvoManagerTransmittedPackets),
                      Kelvo::DataTransmission{.bitsIn = 3 * 1024 * 1024, .bitsOut = 512});
    });
    engine.join();
    runUntilIdle();
    EXPECT_EQ(panel->dataIn(), "3");
    EXPECT_EQ(panel->dataInUnit(), "MB");
    EXPECT_EQ(panel->dataOut(), "512");
    EXPECT_EQ(panel->dataOutUnit(), "B");
    // Only the start is compared, so the label is free to carry more text after the amount.
    EXPECT_TRUE(panel->view()->findChild<QLabel*>("dataIn")->text().startsWith("3 MB"));

    // A payload of another type must leave the last totals standing.
    center_->post(std::string(KelvoNotificationName::KelvoManagerTransmittedPackets), std::string("not totals"));
    runUntilIdle();
    EXPECT_EQ(panel->dataIn(), "3");
}

TEST_F(ConnectionDetailTest, StartsWithTheBoundInitialValues) {
    backend_->script(route, {support::LocalBackend::json(200, support::LocalBackend::envelope(200, "OK", policy(true, false, false, "")))});
    // Built directly and not through makePanel, because asking for the view would start the
    // request and change the values checked here.
    ConnectionDetailController panel(ConnectionDetailModel(networking_, PreservedPreferences::makeStandard(),
                                                           AppPreferences::makeStandard(), User::makeStandard(),
                                                           tracker(), PanelLinks("https://www.korvexvpn.test")));
    EXPECT_EQ(panel.dataIn(), "0");
    EXPECT_EQ(panel.dataOut(), "0");
    EXPECT_EQ(panel.dataInUnit(), "KB");
    EXPECT_EQ(panel.dataOutUnit(), "KB");
    EXPECT_EQ(panel.ipType(), "Shared");
    EXPECT_FALSE(panel.isDedicatedConnection());
    EXPECT_EQ(panel.iksStatusTextColor(), QColor::fromRgbF(1.0f, 0.09f, 0.267f, 1.0f));
    EXPECT_FALSE(panel.dialedProtocol());
    EXPECT_EQ(panel.portForwardingStatus(), "");
    EXPECT_FALSE(panel.portForwardingStatusUpdated());
    EXPECT_FALSE(panel.loadingPortForwardingStatus());
    // Construction alone must not contact the backend; the view() call below is what does.
    EXPECT_TRUE(backend_->received(route).empty());
    panel.view();
    // Waits for the reply while the panel, a local object, still exists.
    EXPECT_TRUE(waitFor([&] { return panel.portForwardingStatusUpdated(); }));
}

// Covers how a reply becomes the status text, the updated flag and the tracked event. A fresh
// panel is loaded for each row, so no text carries over from the row before.
TEST_F(ConnectionDetailTest, ShowsEachPortForwardingReply) {
    using support::LocalBackend;
    struct Row {
        const char* name;
        support::ScriptedResponse reply;
        QString shown;
        bool updated;
        const char* event;
        std::optional<std::int64_t> code;
    };
    // The order of precedence is: a status other than active gives the failure text, then open,
    // then blocked, then the ports exactly as received. So open and blocked together show "all
    // opened", and blocked with "1" as ports shows "all blocked". Backend and decoding errors
    // still count as updated; only a success without a body leaves the flag down, which is the
    // retry state.
    const std::vector<Row> rows{
        {"ports except", LocalBackend::json(200, LocalBackend::envelope(200, "OK", policy(false, false, true, "80, 443"))),
         "80, 443", true, "app_view_firewall_policies", {}},
        {"inactive add-on wins over open", LocalBackend::json(200, LocalBackend::envelope(200, "OK", policy(true, false, false, "", "expired"))),
         text("connection.details.port.forwarding.failed.to.load"), true, "app_view_firewall_policies", {}},
        {"disabled", LocalBackend::json(200, LocalBackend::envelope(200, "OK", policy(false, true, false, "", "disabled"))),
         text("connection.details.port.forwarding.failed.to.load"), true, "app_view_firewall_policies", {}},
        {"open wins over blocked", LocalBackend::json(200, LocalBackend::envelope(200, "OK", policy(true, true, false, "1"))),
         text("connection.details.port.forwarding.all.opened"), true, "app_view_firewall_policies", {}},
        {"all blocked", LocalBackend::json(200, LocalBackend::envelope(200, "OK", policy(false, true, true, "1"))),
         text("connection.details.port.forwarding.all.blocked"), true, "app_view_firewall_policies", {}},
        {"ports as received whatever except says", LocalBackend::json(200, LocalBackend::envelope(200, "OK", policy(false, false, false, " 22 ,23"))),
         " 22 ,23", true, "app_view_firewall_policies", {}},
        {"ports with markup", LocalBackend::json(200, LocalBackend::envelope(200, "OK", policy(false, false, true, "<b>80</b>"))),
         "<b>80</b>", true, "app_view_firewall_policies", {}},
        {"empty ports", LocalBackend::json(200, LocalBackend::envelope(200, "OK", policy(false, false, true, ""))),
         "", true, "app_view_firewall_policies", {}},
        {"backend error", LocalBackend::json(200, LocalBackend::envelope(1004, "No add-on")),
         text("connection.details.port.forwarding.failed.to.load"), true, "app_fail_get_firewall_policies", 1004},
        {"unknown status fails decoding", LocalBackend::json(200, LocalBackend::envelope(200, "OK", policy(true, false, false, "", "paused"))),
         text("connection.details.port.forwarding.failed.to.load"), true, "app_fail_get_firewall_policies", {}},
        {"missing key fails decoding", LocalBackend::json(200, LocalBackend::envelope(200, "OK", json{{"open_all_ports", true}})),
         text("connection.details.port.forwarding.failed.to.load"), true, "app_fail_get_firewall_policies", {}},
        {"success without body retries", LocalBackend::json(200, LocalBackend::envelope(200, "OK")),
         "", false, "app_fail_get_firewall_policies", -1},
    };
    setAccount("vpn_alice", "uuid-1");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        recorder_->tracked.clear();
        // One reply per row, matching the one request that loading a panel sends.
        backend_->script(route, {row.reply});
        auto panel = loadedPanel();
        EXPECT_EQ(panel->portForwardingStatus(), row.shown);
        EXPECT_EQ(panel->portForwardingStatusUpdated(), row.updated);
        const auto* label = panel->view()->findChild<QLabel*>("portForwardingStatus");
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), row.shown);
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << "backend text never renders as markup";
        ASSERT_NE(lastEvent(), nullptr);
        EXPECT_EQ(lastEvent()->event, row.event);
        // A row without a code makes no claim about the event's properties; it doesn't say that
        // the code is absent.
        if (row.code) {
            EXPECT_EQ(lastEvent()->properties.at("api_error_code"), foundation::Value(*row.code));
            EXPECT_TRUE(lastEvent()->properties.contains("reason"));
        }
    }
    const auto requests = backend_->received(route);
    // Equal counts show that a failed load is not repeated by the panel itself, whichever way it
    // failed.
    ASSERT_EQ(requests.size(), rows.size());
    EXPECT_EQ(requests.front().method, "GET");
    // A missing parameter comes back as "<absent>", so the comparison fails with readable text and
    // the end iterator is never dereferenced.
    auto param = [&](const char* key) {
        auto it = requests.front().params.find(key);
        return it == requests.front().params.end() ? std::string("<absent>") : it->second;
    };
    EXPECT_EQ(param("username"), "vpn_alice");
    EXPECT_EQ(param("uuid"), "uuid-1");
    EXPECT_EQ(param("addon_status"), "port_forwarding");
}

// Scripts nothing and sets no account, so the backend's default reply is shown, and both account
// parameters are sent as empty strings instead of being left out.
TEST_F(ConnectionDetailTest, DemoAccountPolicyFromTheDefaultReply) {
    auto panel = loadedPanel();
    EXPECT_EQ(panel->portForwardingStatus(), "8080, 51413");
    EXPECT_TRUE(panel->portForwardingStatusUpdated());
    const auto request = backend_->received(route).at(0);
    EXPECT_EQ(request.params.find("username")->second, "");
    EXPECT_EQ(request.params.find("uuid")->second, "");
}

TEST_F(ConnectionDetailTest, OfflineLeavesRetryAndRetryLoadsAgain) {
    using support::LocalBackend;
    backend_->script(route, {LocalBackend::json(200, LocalBackend::envelope(200, "OK", policy(false, false, true, "9"))),
                             LocalBackend::json(200, LocalBackend::envelope(200, "OK", policy(false, true, false, "")))});
    auto panel = loadedPanel();
    ASSERT_EQ(panel->portForwardingStatus(), "9");

    // With the server stopped the next request fails in transport, unlike the error replies above,
    // which do arrive and carry a code from the backend.
    backend_->server().stop();
    panel->retryButton();
    // Retrying raises the flag before the call returns, so the wait that follows can't end early.
    EXPECT_TRUE(panel->loadingPortForwardingStatus());
    ASSERT_TRUE(waitFor([&] { return !panel->loadingPortForwardingStatus(); }));
    EXPECT_FALSE(panel->portForwardingStatusUpdated());
    EXPECT_EQ(panel->portForwardingStatus(), "9") << "the previous text stays in the retry state";
    ASSERT_GE(recorder_->tracked.size(), 2u);
    const auto& failed = recorder_->tracked.back();
    EXPECT_EQ(failed.event, "app_fail_get_firewall_policies");
    // Transport failures are expected to have a negative code. A value that is not an integer
    // becomes 0 and fails the comparison.
    EXPECT_LT(failed.properties.at("api_error_code").toInteger().value_or(0), 0);
    // The click is tracked before its outcome, so it stands just ahead of the failure.
    EXPECT_EQ(recorder_->tracked[recorder_->tracked.size() - 2].event, "app_click_retry_firewall_policies");
    auto* retry = panel->view()->findChild<QPushButton*>("retryButton");
    ASSERT_NE(retry, nullptr);
    // isHidden looks at the button's own state, so the check doesn't depend on the window being on
    // screen.
    EXPECT_FALSE(retry->isHidden());
}

TEST_F(ConnectionDetailTest, UnmigratedAccountFailsWithoutAsking) {
    (void)defaults_->set("UserPreferences.isUserNotMigratedToFA", true);
    // loadedPanel can't be used here: it expects loading to have begun, and this account is turned
    // down without a request.
    auto panel = makePanel();
    EXPECT_FALSE(panel->loadingPortForwardingStatus());
    EXPECT_TRUE(panel->portForwardingStatusUpdated());
    EXPECT_EQ(panel->portForwardingStatus(), text("connection.details.port.forwarding.failed.to.load"));
    // Gives a request that was wrongly queued the chance to go out before the checks for none.
    runUntilIdle();
    EXPECT_TRUE(backend_->received(route).empty());
    EXPECT_TRUE(recorder_->tracked.empty());
}

// Replaces the dialog with a stub to check the three ways through an add-on button: accepted,
// cancelled, and skipped because the add-on is already active.
TEST_F(ConnectionDetailTest, AddonButtons) {
    setAccount("vpn_alice", "uuid-1");
    std::vector<QUrl> dialogs;
    // Captured by reference, so changing it later changes what the stub answers on the next click.
    int answer = appkit::modalResponseOK;
    ConnectionDetailController::setAddonDialogPresenter(
        [&](appkit::Window* window, QUrl page, std::function<void(int)> done) {
            EXPECT_EQ(window, window_.get());
            dialogs.push_back(page);
            // Answers inside the call, so the events and opened pages can be checked right after
            // the click without running the loop.
            done(answer);
        });
    auto panel = loadedPanel();
    recorder_->tracked.clear();

    // Accepting gives two events in order, one for opening the details and one for going on to the
    // add-on, and then opens one page in the browser.
    panel->buyDedicatedIpButtonClicked();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].path(), "/applinks/addon-details");
    EXPECT_TRUE(dialogs[0].query().contains("addon=dedicated-ip"));
    EXPECT_EQ(recorder_->names(), (std::vector<std::string>{"app_click_addon_details", "app_click_addon"}));
    EXPECT_EQ(recorder_->tracked[1].properties.at("addon"), foundation::Value(std::string("Dedicated IP")));
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_TRUE(opened_[0].path().endsWith("/applinks/addons"));

    // A result other than modalResponseOK: only the details event is tracked, and the count of
    // opened pages stays at 1.
    answer = -1001;
    recorder_->tracked.clear();
    panel->buyPortForwardingButtonClicked();
    EXPECT_EQ(recorder_->names(), (std::vector<std::string>{"app_click_addon_details"}));
    EXPECT_EQ(opened_.size(), 1u) << "a cancelled dialog opens nothing";

    // With this add-on active the button skips the details dialog. Its event is missing from the
    // list, and the page opened is the port-forwarding one.
    ActiveAddon addon;
    addon.slug = "port_forwarding_b2c";
    addon.status = "active";
    User::makeStandard().setActiveAddons(std::vector<ActiveAddon>{addon});
    recorder_->tracked.clear();
    panel->buyPortForwardingButtonClicked();
    EXPECT_EQ(recorder_->names(), (std::vector<std::string>{"app_click_addon"}));
    ASSERT_EQ(opened_.size(), 2u);
    EXPECT_TRUE(opened_[1].path().endsWith("/applinks/portforwarding"));
    // The presenter is static and refers to this test's locals, so it is taken out before they go
    // out of scope.
    ConnectionDetailController::setAddonDialogPresenter({});
}

TEST_F(ConnectionDetailTest, DedicatedServerShowsOnlyTheInfo) {
    setAccount("vpn_alice", "uuid-1");
    auto server = std::make_shared<Server>("d1", "Dedicated", ServerType::DedicatedIp, "us");
    // Stored before the panel loads. A dedicated server turns the buy button into an explanation,
    // with no event and no offer.
    PreservedPreferences::makeStandard().setDedicatedServer(server);
    auto panel = loadedPanel();
    recorder_->tracked.clear();
    panel->buyDedicatedIpButtonClicked();
    // The sheet is put up through the event loop, so it can be looked for only afterwards.
    runUntilIdle();
    EXPECT_TRUE(recorder_->tracked.empty());
    auto* sheet = appkit::testing::sheetOn(window_.get());
    ASSERT_NE(sheet, nullptr);
    auto* alert = appkit::Alert::forWindow(sheet);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->messageText(), appkit::Strings::localized("connection.details.dedicated.ip.title"));
    // Confirms that the sheet is the plain alert and not the add-on page.
    EXPECT_EQ(dynamic_cast<AddonDialog*>(sheet->contentViewController()), nullptr);
}

// Uses the real dialog, with no presenter installed, and presses its buttons. Both rows share one
// panel, so cancelling must leave it able to show the sheet again.
TEST_F(ConnectionDetailTest, TheAddonSheetAnswersGetAndCancel) {
    setAccount("vpn_alice", "uuid-1");
    auto panel = loadedPanel();
    struct Row {
        const char* name;
        const char* button;
        std::vector<std::string> events;  // after "app_click_addon_details"
        std::size_t opened;
    };
    for (const auto& row : std::vector<Row>{{"cancel", "cancelButton", {}, 0}, {"get", "getButton", {"app_click_addon"}, 1}}) {
        SCOPED_TRACE(row.name);
        recorder_->tracked.clear();
        opened_.clear();
        panel->buyPortForwardingButtonClicked();
        runUntilIdle();
        auto* sheet = appkit::testing::sheetOn(window_.get());
        ASSERT_NE(sheet, nullptr);
        auto* dialog = dynamic_cast<AddonDialog*>(sheet->contentViewController());
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(dialog->addonURL);
        EXPECT_EQ(dialog->addonURL->path(), "/applinks/addon-details");
        EXPECT_TRUE(dialog->addonURL->query().contains("addon=port-forwarding"));
        // Mostly only the names are checked, because the version, theme and locale depend on where
        // the test runs; the platform is compared with its value.
        for (const char* item : {"version=", "platform=mac", "utm_campaign=", "theme=", "locale="})
            EXPECT_TRUE(dialog->addonURL->query().contains(item)) << item;
        sheet->findChild<QPushButton*>(row.button)->click();
        runUntilIdle();
        // The sheet must be detached by now, so the pointers to it and its dialog are not used
        // past this point.
        EXPECT_EQ(window_->attachedSheet(), nullptr);
        auto names = recorder_->names();
        ASSERT_FALSE(names.empty());
        EXPECT_EQ(names.front(), "app_click_addon_details");
        // The details event comes first in both rows and is dropped here. The assertion that the
        // list is not empty is what makes begin() + 1 valid.
        EXPECT_EQ(std::vector<std::string>(names.begin() + 1, names.end()), row.events);
        ASSERT_EQ(opened_.size(), row.opened);
        if (row.opened) {
            EXPECT_TRUE(opened_[0].path().endsWith("/applinks/get-port-forwarding-addon"));
        }
    }
}

TEST_F(ConnectionDetailTest, PreferencesMarksTheDetailOrigin) {
    setAccount("vpn_alice", "uuid-1");
    auto panel = loadedPanel();
    // Drops what was posted while loading, so that the single notification expected below can only
    // come from the click.
    posted_.clear();
    panel->view()->findChild<QPushButton*>("preferencesButton")->click();
    // The flag is kept in the stored preferences, so it is read through a new instance and not
    // from the panel.
    EXPECT_TRUE(PreservedPreferences::makeStandard().isFromDetail());
    ASSERT_EQ(posted_.size(), 1u);
    EXPECT_EQ(posted_[0].name, AppMainViewController::AppShowController);
    // any_cast needs the exact type, so this also checks that the payload is the Tab enum and not
    // a plain number.
    const auto* tab = std::any_cast<AppMainViewController::Tab>(&posted_[0].object);
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(*tab, AppMainViewController::Tab::Prefences);
}

}  // namespace
