/*
 * Drives the kit's alert sheets on a test window and checks their look, the events they record and
 * what each button does. Most tests go through a table of rows: build a sheet, let the event loop
 * run until it is up, inspect it, then press a button or end it from outside. Results are read
 * from what the fixture collects: tracked events, posted notification names and opened links.
 * These build up over a test, so rows clear the ones they are about to check.
 */
#include "KitFixture.h"

#include "appkit/Strings.h"
#include "appkit/testing/SheetProbe.h"
#include "foundation/StringsTable.h"
#include "kit/Alert.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>

#include <fstream>
#include <regex>
#include <sstream>

using namespace korvex;
using appkit::Alert;
using Style = appkit::Alert::Style;

namespace {

// A file that cannot be opened gives an empty string, not an error.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A copy of what a sheet displays, so one row of a table can state the whole expected look.
struct Shown {
    QString title;
    QString message;
    Style style;
    QStringList buttons;
};

// Without an alert the title reads "<no sheet>", so a failed comparison explains itself and no
// null is followed. The last test passes a null window to look at an app-modal alert.
Shown shownOn(appkit::Window* window) {
    auto* alert = appkit::Alert::forWindow(appkit::testing::sheetOn(window));
    if (!alert) {
        return {"<no sheet>", {}, Style::warning, {}};
    }
    QStringList buttons;
    for (auto* b : alert->buttons()) {
        buttons << b->text();
    }
    return {alert->messageText(), alert->informativeText(), alert->alertStyle(), buttons};
}

class AlertTest : public test::KitFixture {
protected:
    // Makes a new object on each call. Tests write through one and read through another, so they
    // count on the values outliving the object.
    PreservedPreferences preserved() { return PreservedPreferences::makeStandard(); }
    // Replaces the stored list: accounts(2) leaves vpn0 and vpn1, whatever was there before. The
    // number decides whether a sheet offers its third button.
    void accounts(int n) {
        std::vector<VPNAccount> list(n);
        for (int i = 0; i < n; ++i) {
            list[i].username = "vpn" + std::to_string(i);
        }
        preserved().setVpnAccounts(list);
    }
    // The index counts from 0 in the order the buttons were added. The event loop runs before
    // returning, so the effects of the press can be checked straight after.
    bool press(int index) {
        const bool pressed = appkit::testing::pressAlertButton(window_.get(), index);
        runUntilIdle();
        return pressed;
    }
    // Ends the sheet without choosing a button, the case in which a sheet must not act as if the
    // user had agreed.
    void endFromOutside() {
        window_->endSheet(window_->attachedSheet());
        runUntilIdle();
    }
    // Returns the first event of that name, so a loop has to clear the recorder or it will find an
    // earlier row's event. The pointer leads into the recorder's list and is good only until that
    // list changes.
    const test::RecordingTracking::Tracked* event(const std::string& name) const {
        for (const auto& t : recorder_->tracked) {
            if (t.event == name) {
                return &t;
            }
        }
        return nullptr;
    }
    // Keeps three cases apart: "<no event>" when nothing was tracked, "<absent>" when the property
    // is missing or is not text, and an empty string when the property was sent empty. A null
    // event is accepted, so callers can compare without checking first.
    static std::string text(const test::RecordingTracking::Tracked* t, const std::string& key) {
        if (!t) {
            return "<no event>";
        }
        auto it = t->properties.find(key);
        return it != t->properties.end() && it->second.toText() ? *it->second.toText() : "<absent>";
    }
    QString L(const char* key) { return appkit::Strings::localized(key); }
};

}  // namespace

// Every key the kit looks up has an English text, so no sheet shows a raw key.
TEST_F(AlertTest, EveryLocalizedKeyHasAnEnglishText) {
    auto table = foundation::parseStringsTable(
        readFile(std::filesystem::path(KORVEX_RESOURCES_DIR) / "en.lproj" / "Localizable.strings"));
    ASSERT_TRUE(table.has_value());
    std::vector<std::string> keys;
    // Looks only at .cpp files directly in the folder; headers and subfolders are not searched.
    for (const auto& entry : std::filesystem::directory_iterator(KORVEX_KIT_SOURCE_DIR)) {
        if (entry.path().extension() != ".cpp") {
            continue;
        }
        const auto source = readFile(entry.path());
        // Captures the string literal after one of the lookup calls or after a constant's "=", so
        // localized("no.subscription") yields no.subscription. White space may come before the
        // literal, which covers a call broken over two lines. A key put together at run time is
        // not found, and a new lookup helper has to be added to this pattern.
        static const std::regex call(R"re((?:localized|localizedFormat|showAccountExpired|constexpr const char\* \w+ =)\(?\s*"((?:[^"\\]|\\.)*)")re");
        for (std::sregex_iterator it(source.begin(), source.end(), call), end; it != end; ++it) {
            keys.push_back((*it)[1]);
        }
    }
    // If the pattern or the folder stopped matching, the loop below would have nothing to check
    // and would pass; this floor makes that fail.
    EXPECT_GT(keys.size(), 50u);
    for (const auto& key : keys) {
        EXPECT_TRUE(table->contains(key)) << key;
    }
}

// Compares the whole look of each sheet with its row. Two rows guard against text being
// interpreted: "<b>raw</b>" must arrive unchanged, and the ticket "#42 %@" must keep its own %@
// after being put into the message. No button is pressed here, so the closures can be empty.
TEST_F(AlertTest, BuildersSetTitleMessageStyleAndButtons) {
    struct Row {
        const char* name;
        std::function<void(korvex::Alert&)> build;
        Shown expected;
    };
    const QString expiredOne = "Your subscription has expired. Renew now to enjoy safe and secure connection.";
    const std::vector<Row> rows{
        {"critical", [](auto& a) { a.showCritical("Boom", "<b>raw</b>"); }, {"Boom", "<b>raw</b>", Style::critical, {"OK"}}},
        {"message", [](auto& a) { a.showMessage("T", "M"); }, {"T", "M", Style::informational, {"OK"}}},
        {"no subscription", [](auto& a) { a.showNoSubscription(); },
         {L("alert.title.error"), L("no.subscription"), Style::informational, {"OK"}}},
        {"renew now", [](auto& a) { a.showRenewNow({}); },
         {"Account is Expired", expiredOne, Style::informational, {"Renew Now", "Cancel"}}},
        {"subscription required", [](auto& a) { a.showSubscriptionRequired({}); },
         {"Subscription Required", L("no.paid.user"), Style::informational, {"Buy Now", "Cancel"}}},
        {"confirm logout", [](auto& a) { a.confirmLogout({}); },
         {"Caution", "Are you sure you want to logout from KorvexVPN?", Style::informational, {"Yes", "No"}}},
        {"kill switch", [this](auto& a) { a.showKillSwitchCannotChange(window_.get()); },
         {L("alert.iks.cannot.change.title"), L("alert.iks.cannot.change.message"), Style::informational, {"OK"}}},
        {"fallback", [this](auto& a) { a.confirmDisableFallback(window_.get(), {}); },
         {"Warning!",
          "By disabling the fallback feature, you might experience connectivity issues. Are you sure you wish to proceed?",
          Style::warning,
          {L("automatic.disable.alert.button.one"), L("automatic.disable.alert.button.two")}}},
        {"clear while connected", [](auto& a) { a.showClearPreferencesWhileConnected(); },
         {L("clear.preference.alert.connected.title"), L("clear.preference.alert.connected.message"), Style::warning,
          {L("clear.preference.alert.connected.button.one")}}},
        {"ticket", [](auto& a) { a.showTicketSubmitted("#42 %@"); },
         {L("submit.ticket.popup.title"), "Your ticket #42 %@ was submitted. Our team will reply by e-mail.",
          Style::informational, {"OK"}}},
        {"migration", [this](auto& a) { a.showMigrationConsentFailed(AppScreen::Login, tracker(), {}, {}); },
         {L("alert.title.pardon"), L("migrate.consent.failed"), Style::informational, {"Proceed", "Logout"}}},
        {"vpn password", [this](auto& a) {
             a.showVPNPasswordFailed(AppScreen::Dashboard, foundation::Error("x", 1, "bad"), tracker(), {}, {});
         },
         {L("alert.title.something.went.wrong"), L("vpn.password.failed"), Style::informational, {"Retry", "Cancel"}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Written in full because both korvex and appkit have an Alert in scope and the bare name
        // would be ambiguous.
        korvex::Alert alert;
        row.build(alert);
        runUntilIdle();
        const auto shown = shownOn(window_.get());
        EXPECT_EQ(shown.title, row.expected.title);
        EXPECT_EQ(shown.message, row.expected.message);
        EXPECT_EQ(shown.style, row.expected.style);
        EXPECT_EQ(shown.buttons, row.expected.buttons);
        EXPECT_NE(shown.title, QString::fromUtf8(row.name));
        // Frees the window, so the next row reads its own sheet and not this one.
        endFromOutside();
    }
}

// A stored expiry reason takes the place of the standard message, with the usual addition behind
// it. Two accounts bring a third button, which leads to the account list.
TEST_F(AlertTest, ExpiredSheetUsesStoredReasonAndOffersSwitchWithTwoAccounts) {
    (void)defaults().set("UserPreferences.expiryReason", std::string("Card declined."));
    (void)defaults().set("UserPreferences.billingCycle", std::string("monthly"));
    accounts(2);
    korvex::Alert().showUserExpired(User::makeStandard(), preserved(), ExpiryPopupSource::AppLaunch, tracker(), {});
    runUntilIdle();
    const auto shown = shownOn(window_.get());
    EXPECT_EQ(shown.message, "Card declined." + L("expiry.message.addition"));
    EXPECT_EQ(shown.buttons.size(), 3);
    const auto* shownEvent = event("app_expiry_popup_shown");
    EXPECT_EQ(text(shownEvent, "via"), "app launch");
    EXPECT_EQ(text(shownEvent, "billing_cycle"), "monthly");
    // Nothing was stored for the gateway, and the property must still be sent, as empty text; a
    // missing one would read "<absent>".
    EXPECT_EQ(text(shownEvent, "payment_gateway"), "");

    // Shrinks the list while the three-button sheet is still up. Pressing the third button must
    // then not ask for the account list, so the number of accounts matters at the press as well as
    // when the sheet is built.
    accounts(1);
    press(2);
    EXPECT_TRUE(std::find(posted_.begin(), posted_.end(), "ShowVPNAccountsNotification") == posted_.end());
}

// Covers the disabled sheet with one account, then the expired sheet with three. The first has two
// buttons, opens the live chat from button 0 and tracks nothing when shown.
TEST_F(AlertTest, AccountSheetsWithOneAccountHaveTwoButtonsAndLiveChatOnFirst) {
    accounts(1);
    const QUrl chat("https://chat.example.test/live?app=1");
    korvex::Alert().showUserDisabled(preserved(), [chat] { return chat; });
    runUntilIdle();
    const auto shown = shownOn(window_.get());
    EXPECT_EQ(shown.message, L("user.disable.message"));
    EXPECT_EQ(shown.buttons.size(), 2);
    EXPECT_TRUE(recorder_->tracked.empty());
    press(0);
    EXPECT_EQ(opened_, std::vector<QUrl>{chat});

    accounts(3);
    korvex::Alert().showUserExpired(User::makeStandard(), preserved(), ExpiryPopupSource::Connect, tracker(), {});
    runUntilIdle();
    // No expiry reason is stored in this test, so the standard message is expected before the
    // addition.
    EXPECT_EQ(shownOn(window_.get()).message, L("user.expire.message") + L("expiry.message.addition"));
    press(2);
    // Counts the posts instead of looking for one, so a notification sent twice fails too.
    EXPECT_EQ(std::count(posted_.begin(), posted_.end(), "ShowVPNAccountsNotification"), 1);
}

// The automatic protocol sheet answers true for its first button and false for the second. Ended
// from outside, it and the fallback sheet answer false. The migration sheet is the other way
// round: Proceed, its first button, answers false and Logout answers true, and an outside end
// gives no answer at all.
TEST_F(AlertTest, ConfirmationsAnswerTrueOnlyForFirstButton) {
    struct Row {
        const char* name;
        std::function<void(korvex::Alert&, std::function<void(bool)>)> build;
        int press;  // -1: ended from outside
        // Empty means the closure must not be called, which is different from being called with
        // false.
        std::optional<bool> answer;
    };
    const std::vector<Row> rows{
        {"automatic yes", [this](auto& a, auto c) { a.confirmDisableAutomaticProtocol(window_.get(), c); }, 0, true},
        {"automatic no", [this](auto& a, auto c) { a.confirmDisableAutomaticProtocol(window_.get(), c); }, 1, false},
        {"automatic outside", [this](auto& a, auto c) { a.confirmDisableAutomaticProtocol(window_.get(), c); }, -1, false},
        {"fallback outside", [this](auto& a, auto c) { a.confirmDisableFallback(window_.get(), c); }, -1, false},
        {"migration proceed", [this](auto& a, auto c) { a.showMigrationConsentFailed(AppScreen::Login, tracker(), {}, c); }, 0, false},
        {"migration logout", [this](auto& a, auto c) { a.showMigrationConsentFailed(AppScreen::Login, tracker(), {}, c); }, 1, true},
        {"migration outside", [this](auto& a, auto c) { a.showMigrationConsentFailed(AppScreen::Login, tracker(), {}, c); }, -1, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Starts empty on each row, so an answer that never came cannot pass for false.
        std::optional<bool> answer;
        korvex::Alert alert;
        row.build(alert, [&](bool value) { answer = value; });
        runUntilIdle();
        if (row.press < 0) {
            endFromOutside();
        } else {
            ASSERT_TRUE(press(row.press));
        }
        EXPECT_EQ(answer, row.answer);
    }
}

// Each row names the button to press and the reason expected in the logout event. The button that
// logs out differs: 0 for a changed password, 1 for failed user details. The migration row expects
// "profile" as its reason, following the screen it was shown on.
TEST_F(AlertTest, LogoutSheetsSendEventThenLogOutOnlyOnTheirButton) {
    struct Row {
        const char* name;
        std::function<void(korvex::Alert&, korvex::Alert::Logout)> build;
        int press;
        std::string reason;  // empty: no logout
        std::string screen;
    };
    const foundation::Error error("api", 401, "Unauthorized");
    const std::vector<Row> rows{
        {"password changed yes", [this](auto& a, auto l) { a.showPasswordChanged(AppScreen::Profile, tracker(), l); }, 0, "password changed", "Profile"},
        {"password changed later", [this](auto& a, auto l) { a.showPasswordChanged(AppScreen::Profile, tracker(), l); }, 1, "", ""},
        {"user info ok", [&](auto& a, auto l) { a.showUserInfoFailed(AppScreen::Dashboard, error, tracker(), {}, l); }, 1, "fetch user details failed", "Dashboard"},
        {"vpn password cancel", [&](auto& a, auto l) { a.showVPNPasswordFailed(AppScreen::Login, error, tracker(), {}, l); }, 1, "vpn password error", "Login"},
        {"import token ok", [&](auto& a, auto l) { a.showImportTokenFailed(AppScreen::Login, error, tracker(), l); }, 0, "fa migration failed", "Login"},
        {"migration logout", [this](auto& a, auto l) { a.showMigrationConsentFailed(AppScreen::Profile, tracker(), l, {}); }, 1, "profile", "Profile"},
        {"confirm logout no", [](auto& a, auto l) { a.confirmLogout(l); }, 1, "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Without this, event() would return the logout of an earlier row.
        recorder_->tracked.clear();
        int logouts = 0;
        korvex::Alert alert;
        // A counter, not a flag, so a closure run twice by one press is noticed.
        row.build(alert, [&] { ++logouts; });
        runUntilIdle();
        ASSERT_TRUE(press(row.press));
        EXPECT_EQ(logouts, row.reason.empty() ? 0 : 1);
        const auto* logoutEvent = event("app_logout");
        if (row.reason.empty()) {
            EXPECT_EQ(logoutEvent, nullptr);
        } else {
            EXPECT_EQ(text(logoutEvent, "reason"), row.reason);
            EXPECT_EQ(text(logoutEvent, "selected_interface_screen"), row.screen);
        }
    }
}

// The method depends on the screen for failed user details: "fa_login" on the login screen,
// "fa_already_logged_in" on the dashboard. A failed token import reports the second value even on
// the login screen.
TEST_F(AlertTest, FetchFailureEventsNameTheLoginForm) {
    struct Row {
        const char* name;
        std::function<void(korvex::Alert&)> build;
        std::string method;
        std::string action;
    };
    const foundation::Error error("api", 500, "Server error");
    const std::vector<Row> rows{
        {"details on login", [&](auto& a) { a.showUserInfoFailed(AppScreen::Login, error, tracker(), {}, {}); }, "fa_login", "user info"},
        {"details on dashboard", [&](auto& a) { a.showUserInfoFailed(AppScreen::Dashboard, error, tracker(), {}, {}); }, "fa_already_logged_in", "user info"},
        {"token on login", [&](auto& a) { a.showImportTokenFailed(AppScreen::Login, error, tracker(), {}); }, "fa_already_logged_in", "import token"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        recorder_->tracked.clear();
        korvex::Alert alert;
        row.build(alert);
        runUntilIdle();
        const auto* failed = event("app_fail_fetch_user_details");
        EXPECT_EQ(text(failed, "method"), row.method);
        EXPECT_EQ(text(failed, "action"), row.action);
        EXPECT_EQ(text(failed, "reason"), "Server error");
        // Stops the test before the next line follows the pointer; the text() calls above accept
        // null.
        ASSERT_NE(failed, nullptr);
        EXPECT_EQ(failed->properties.at("error_code").toInteger(), 500);
        endFromOutside();
        // Still one event after the sheet is ended from outside: closing it must not be tracked as
        // a retry or a logout.
        EXPECT_EQ(recorder_->tracked.size(), 1u);
    }
}

// Shows the sheet twice and presses its first button each time, so the closure has to run exactly
// once per sheet.
TEST_F(AlertTest, RetryRunsTheCallersClosureEachPress) {
    int retries = 0;
    for (int i = 0; i < 2; ++i) {
        korvex::Alert().showUserInfoFailed(AppScreen::Login, foundation::Error("a", 1, "x"), tracker(),
                                           [&] { ++retries; }, {});
        runUntilIdle();
        press(0);
    }
    EXPECT_EQ(retries, 2);
    EXPECT_EQ(text(event("app_click_retry_fetch_user_details"), "method"), "fa_login");
}

// Rating and "Do not ask again" both mark the app as rated, which "Remind Later" does not. An
// outside end records nothing and leaves the mark unset.
TEST_F(AlertTest, RatingRecordsTheAnswer) {
    struct Row {
        int press;
        std::string action;
        bool rated;
    };
    for (const auto& row : std::vector<Row>{{0, "Rate 5 Stars", true}, {1, "Remind Later", false},
                                            {2, "Do not ask again", true}, {-1, "", false}}) {
        SCOPED_TRACE(row.action);
        recorder_->tracked.clear();
        // The first row leaves this set to true; without the reset the "Remind Later" row would
        // read that old value.
        preserved().setRatedOnStore(false);
        korvex::Alert().showRateOnStore(true, preserved(), tracker());
        runUntilIdle();
        if (row.press < 0) {
            endFromOutside();
            EXPECT_EQ(event("app_store_rating"), nullptr);
        } else {
            press(row.press);
            EXPECT_EQ(text(event("app_store_rating"), "action"), row.action);
            EXPECT_EQ(text(event("app_store_rating"), "prompt-type"), "popup");
        }
        EXPECT_EQ(preserved().ratedOnStore(), row.rated);
    }
}

// The first button opens a link only when the array's text is a web address from start to end.
// Words around the address, a file address, an empty array or a missing entry open nothing, and
// neither does the second button.
TEST_F(AlertTest, ErrorLinkOpensOnlyAWholeWebLink) {
    struct Row {
        const char* name;
        std::optional<foundation::Value> attempter;
        int press;
        std::vector<QUrl> opened;
    };
    const std::vector<Row> rows{
        {"whole link", foundation::Array{std::string("https://help.example.test/fix")}, 0, {QUrl("https://help.example.test/fix")}},
        {"second button", foundation::Array{std::string("https://help.example.test/fix")}, 1, {}},
        {"link among words", foundation::Array{std::string("see https://help.example.test/fix now")}, 0, {}},
        {"not a web link", foundation::Array{std::string("file:///etc/passwd")}, 0, {}},
        {"empty array", foundation::Array{}, 0, {}},
        {"absent", std::nullopt, 0, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        opened_.clear();
        foundation::Dictionary info{{"NSLocalizedDescription", std::string("It failed")}};
        // The "absent" row leaves the key out altogether, a different case from an array with
        // nothing in it.
        if (row.attempter) {
            info["NSRecoveryAttempter"] = *row.attempter;
        }
        korvex::Alert alert;
        alert.showError(foundation::Error("test", 7, info));
        // The test adds this button itself, which gives the "second button" row an index 1 to
        // press.
        alert.nsAlert()->addButtonWithTitle("Cancel");
        runUntilIdle();
        EXPECT_EQ(shownOn(window_.get()).title, "It failed");
        ASSERT_TRUE(press(row.press));
        EXPECT_EQ(opened_, row.opened);
    }
}

// The first call comes with no sheet attached and has to pass without effect. The second ends an
// open alert, whose closure must receive the stop response and not that of a button.
TEST_F(AlertTest, EndAttachedSheetEndsOnlyAnAlertSheet) {
    korvex::Alert::endAttachedSheet();
    int answer = 0;
    korvex::Alert().showAccountExpired("x", [&](int response) { answer = response; });
    runUntilIdle();
    korvex::Alert::endAttachedSheet();
    runUntilIdle();
    EXPECT_EQ(answer, appkit::modalResponseStop);
    EXPECT_EQ(window_->attachedSheet(), nullptr);
}

// The reset is seen through the refresh notification: none after the second button, exactly one
// after the first.
TEST_F(AlertTest, ClearPreferencesResetsOnlyOnFirstButton) {
    User::makeStandard().setVpnUsername("vpn0");
    int refreshed = 0;
    auto token = center_->addObserver(std::string(PreservedPreferences::PreferencesRefreshed),
                                      [&](const foundation::Notification&) { ++refreshed; });
    korvex::Alert().confirmClearPreferences(preserved(), window_.get());
    runUntilIdle();
    press(1);
    EXPECT_EQ(refreshed, 0);
    korvex::Alert().confirmClearPreferences(preserved(), window_.get());
    runUntilIdle();
    press(0);
    EXPECT_EQ(refreshed, 1);
}

TEST_F(AlertTest, LanguageChangeRelaunchesByProgramAfterTermination) {
    isRelaunching = false;
    std::vector<std::string> steps;
    QString launchedProgram;
    QStringList launchedArguments;
    korvex::Alert::Relaunch relaunch;
    relaunch.terminate = [&] {
        // Records the flag as it is at the moment of termination, so setting it only afterwards
        // would fail the expected list.
        steps.push_back(isRelaunching ? "terminate(relaunching)" : "terminate");
    };
    relaunch.launch = [&](const QString& program, const QStringList& arguments) {
        steps.push_back("launch");
        launchedProgram = program;
        launchedArguments = arguments;
        return true;
    };
    relaunch.exit = [&] { steps.push_back("exit"); };
    korvex::Alert().confirmLanguageChange(window_.get(), relaunch);
    runUntilIdle();
    press(1);
    EXPECT_TRUE(steps.empty());
    korvex::Alert().confirmLanguageChange(window_.get(), relaunch);
    runUntilIdle();
    press(0);
    EXPECT_EQ(steps, (std::vector<std::string>{"terminate(relaunching)", "launch", "exit"}));
    // The app's own executable is started directly by its path, without a shell.
    EXPECT_EQ(launchedProgram, QCoreApplication::applicationFilePath());
    EXPECT_FALSE(launchedProgram.contains("/bin/sh"));
    // The flag is global and would otherwise stay set for later tests.
    isRelaunching = false;
}

// With the window gone there is nothing to attach a sheet to, so the alert has to run app-modal.
// Null stands for that alert in both helpers, and after the press no modal window may remain.
TEST_F(AlertTest, SheetWithoutAnyAppWindowIsShownAppModal) {
    window_.reset();
    korvex::Alert().showMessage("T", "M");
    runUntilIdle();
    EXPECT_EQ(shownOn(nullptr).title, "T");
    ASSERT_TRUE(appkit::testing::pressAlertButton(nullptr, 0));
    runUntilIdle();
    EXPECT_EQ(appkit::Window::appModalWindow(), nullptr);
}
