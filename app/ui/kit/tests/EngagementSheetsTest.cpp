/*
 * Drives the alert sheets for referrals, location requests and the add-on web app as a user would,
 * and checks what leaves the app: recorded analytics events, opened links, the stored referral
 * flag and callbacks. A test seeds the fixture's defaults, shows a sheet on the fixture window,
 * drains the event loop and presses a button by index. It then reads the outcome from the shared
 * recorder and list of opened links. Both keep growing until cleared, so a loop over cases has to
 * empty what it inspects before showing the next sheet.
 */
#include "KitFixture.h"

#include "appkit/Strings.h"
#include "appkit/testing/SheetProbe.h"
#include "engine/KorvexVPNService.h"
#include "kit/Alert.h"

#include <QLineEdit>
#include <QUrlQuery>

using namespace korvex;

namespace {

class EngagementSheetsTest : public test::KitFixture {
protected:
    // The base class has already created the recorder when this body runs. The destructor detaches
    // it before the base destructor ends a sheet that is still attached, so nothing that happens
    // during that teardown reaches the recorder through the service.
    EngagementSheetsTest() { KorvexVPNService::installAnalytics(recorder_); }
    ~EngagementSheetsTest() override { KorvexVPNService::installAnalytics(nullptr); }

    // Drains before and after the press. The first pass lets a sheet that was just requested
    // appear, so callers may press straight after showing one; the second lets the answer be
    // handled before the test checks its effects.
    void press(int index) {
        runUntilIdle();
        appkit::testing::pressAlertButton(window_.get(), index);
        runUntilIdle();
    }
    appkit::Alert* shown() { return appkit::Alert::forWindow(appkit::testing::sheetOn(window_.get())); }
    // Returns the first event with that name, or null. The pointer refers into the recorder's own
    // list, so it must not be kept across a clear or after further events are tracked.
    const test::RecordingTracking::Tracked* event(const std::string& name) const {
        for (const auto& t : recorder_->tracked) {
            if (t.event == name) {
                return &t;
            }
        }
        return nullptr;
    }
    // Gives placeholder text instead of failing when the event or key is missing. A failed
    // comparison then says which of the two it was, and callers that dereference the text form
    // still have text to read.
    static foundation::Value value(const test::RecordingTracking::Tracked* t, const std::string& key) {
        if (!t) {
            return foundation::Value("<no event>");
        }
        auto it = t->properties.find(key);
        return it != t->properties.end() ? it->second : foundation::Value("<absent>");
    }
};

}  // namespace

TEST_F(EngagementSheetsTest, ReferAFriendOpensTheInvitePageInTheAccountsSignInForm) {
    struct Case {
        const char* name;
        std::optional<std::string> loginMethod;
        int button;
        bool opened;
        bool referred;
    };
    // Button 0 accepts and button 1 declines. The login method varies only across accepted runs,
    // including one with different letter case and one with no stored method.
    const std::vector<Case> cases = {
        {"username", std::string("username"), 0, true, true},
        {"email", std::string("email"), 0, true, true},
        {"other case", std::string("Email"), 0, true, true},
        {"none", std::nullopt, 0, true, true},
        {"declined", std::string("email"), 1, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one recorder and one list of links. Without clearing, event() would
        // return the first case's event and the count of opened links would keep rising.
        recorder_->tracked.clear();
        opened_.clear();
        auto user = User::makeStandard();
        auto prefs = PreservedPreferences::makeStandard();
        // Starting from false means that a true value afterwards comes from pressing button 0, and
        // that the declined case has to leave the flag untouched.
        prefs.setReferredAFriend(false);
        (void)defaults().set("UserPreferences.vpnUsername", std::string("vpn-42"));
        (void)defaults().set("UserPreferences.uuid", std::string("device-1"));
        // The defaults last for the whole test, so a case without a method must remove the key;
        // otherwise "none" would run with the "Email" left by the case before it.
        if (c.loginMethod) {
            (void)defaults().set("UserPreferences.loginMethod", *c.loginMethod);
        } else {
            (void)defaults().remove("UserPreferences.loginMethod");
        }
        Alert().showReferAFriend(prefs, user, tracker(), "https://members.example.test/invite");
        runUntilIdle();
        EXPECT_EQ(shown()->messageText(), appkit::Strings::localized("alert.refer.a.friend.title"));
        press(c.button);

        EXPECT_EQ(prefs.referredAFriend(), c.referred);
        // The event is expected for both answers. Declining still sends it, with "referred" set to
        // false.
        const auto* sent = event("app_refer_a_friend");
        ASSERT_NE(sent, nullptr);
        EXPECT_EQ(value(sent, "referred").toBool(), c.referred);
        // Stops here on a wrong count, because reading the front of an empty list below would be
        // undefined.
        ASSERT_EQ(opened_.size(), c.opened ? 1u : 0u);
        if (c.opened) {
            // The expected address comes from the same user call, fed with the values stored
            // above. This checks that the sheet passes on the stored name, identifier and login
            // method; the layout of the address itself is not pinned here.
            const auto expected = user.memberAreaURL(
                "https://members.example.test/invite", std::string("vpn-42"), std::string("device-1"),
                c.loginMethod ? loginMethodFromRaw(*c.loginMethod) : std::nullopt, "", std::nullopt);
            EXPECT_EQ(opened_.front(), QUrl(QString::fromStdString(expected)));
            EXPECT_EQ(opened_.front().host(), "members.example.test");
        }
    }
}

TEST_F(EngagementSheetsTest, RequestLocationSendsTheCommentAndAlwaysCallsBack) {
    struct Case {
        int button;
        QString comment;
        bool sent;
    };
    // Covers a written comment, an empty comment that is still sent, and button 1, which sends
    // nothing even though text was typed.
    for (const auto& c : {Case{0, "Please add Reykjavik", true}, Case{0, "", true}, Case{1, "ignored", false}}) {
        recorder_->tracked.clear();
        int calledBack = 0;
        // The callback captures a local counter by reference. Exactly one call is expected
        // whichever button is pressed, so a caller can rely on it to finish its own work.
        Alert().showRequestLocation("reyk", "Cities,P2P", [&] { ++calledBack; });
        runUntilIdle();
        auto* field = qobject_cast<QLineEdit*>(shown()->accessoryView());
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->size(), QSize(275, 50));
        EXPECT_EQ(field->placeholderText(),
                  appkit::Strings::localized("request.location.alert.comment.field.placeholder"));
        EXPECT_TRUE(shown()->informativeText().isEmpty());
        field->setText(c.comment);
        press(c.button);
        EXPECT_EQ(calledBack, 1);
        const auto* sent = event("app_submit_request_location_comments");
        ASSERT_EQ(sent != nullptr, c.sent);
        if (sent) {
            EXPECT_EQ(*value(sent, "search_bar_content").toText(), "reyk");
            EXPECT_EQ(*value(sent, "search_filter").toText(), "Cities,P2P");
            EXPECT_EQ(*value(sent, "comments").toText(), c.comment.toStdString());
        }
    }
}

TEST_F(EngagementSheetsTest, TresslyWebAppIsAnnouncedThenOpenedWithTheEmail) {
    (void)defaults().set("UserPreferences.email", std::string("ana@example.test"));
    // The address already carries a query, so the test can show that adding the email keeps the
    // existing "source" item.
    const QUrl app("https://tressly.example.test/app?source=mac");
    Alert().showTresslyWebApp("Addons", [app] { return app; });
    runUntilIdle();
    const auto* clicked = event("app_click_addon");
    ASSERT_NE(clicked, nullptr) << "sent when shown";
    EXPECT_EQ(*value(clicked, "selected_interface_screen").toText(), "Addons");
    EXPECT_EQ(*value(clicked, "selected_interface").toText(), "addon-purchased");
    EXPECT_EQ(*value(clicked, "addon").toText(), "Tressly");
    // Button 1 closes the sheet without opening a link. The click event was already checked, since
    // it goes out on showing and does not depend on the answer.
    press(1);
    EXPECT_TRUE(opened_.empty());

    Alert().showTresslyWebApp("Addons", [app] { return app; });
    press(0);
    ASSERT_EQ(opened_.size(), 1u);
    const QUrlQuery query(opened_.front());
    EXPECT_EQ(query.queryItemValue("source"), "mac");
    EXPECT_EQ(query.queryItemValue("email"), "ana@example.test");
}
