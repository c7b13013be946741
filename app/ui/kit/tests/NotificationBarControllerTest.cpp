/*
 * Posts show and hide notifications through the fixture's center_ to a NotificationBarController
 * and checks what the bar then displays. Records carry an id, texts, a colour and a delegate;
 * presses come from clicking a button found in the view or from primaryButtonClicked, and
 * RecordingDelegate logs what reached it. The tests cover how the text is put together, which
 * record wins, where a press goes, and what remains after hiding. Each test gets a fresh bar_ and
 * delegate_, so state carries over only between posts inside one test.
 */
#include "KitFixture.h"

#include "api/SignInAlerts.h"
#include "kit/NotificationBarController.h"

#include <QPushButton>

using namespace korvex;
using Bar = NotificationBarController;

namespace {

// Logs each press as a button and record id, in order. onPress runs after the entry is stored, so
// a test can post again from inside the callback and still find the press logged.
class RecordingDelegate final : public NotificationBarDelegate {
public:
    void notificationBarButtonClicked(NotificationBarButton button, const Bar::Notification& n) override {
        pressed.emplace_back(button, n.id);
        if (onPress) {
            onPress();
        }
    }
    std::vector<std::pair<NotificationBarButton, std::string>> pressed;
    std::function<void()> onPress;
};

class NotificationBarTest : public test::KitFixture {
protected:
    // Asks for the view before the test body runs, so the first post meets a bar whose view has
    // already been requested.
    NotificationBarTest() { bar_.view(); }
    ~NotificationBarTest() override = default;

    // Leaves the title, button titles, colour and flags at their defaults, so a test sets just the
    // fields it is about. With those defaults the bar's text is " Body", leading space included.
    Bar::Notification record(std::string id, std::shared_ptr<NotificationBarDelegate> delegate) {
        Bar::Notification n;
        n.id = std::move(id);
        n.message = "Body";
        n.delegate = std::move(delegate);
        return n;
    }
    void show(const Bar::Notification& n) { center_->post(Bar::showNotificationName, n); }
    // Matches on object name or on caption and returns the first hit, or null. findChildren also
    // returns hidden buttons, so a hit does not mean that the button is on screen.
    QPushButton* button(const char* name) {
        for (auto* b : bar_.view()->findChildren<QPushButton*>()) {
            if (b->objectName() == name || b->text() == name) {
                return b;
            }
        }
        return nullptr;
    }

    Bar bar_;
    std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
};

}  // namespace

TEST_F(NotificationBarTest, ComposesTextByExpiryFlag) {
    struct Row {
        const char* name;
        std::string title;
        bool isFromExpire;
        QString text;
    };
    // With the flag off the text is title, space, message, so an empty title still leaves the
    // space: " Body". With the flag on and no title the space is gone as well: "Body".
    for (const auto& row : std::vector<Row>{{"no internet", "", false, " Body"},
                                            {"expired", "", true, "Body"},
                                            {"migration", "Migration Complete", false, "Migration Complete Body"}}) {
        SCOPED_TRACE(row.name);
        auto n = record(row.name, delegate_);
        n.title = row.title;
        n.isFromExpire = row.isFromExpire;
        show(n);
        ASSERT_TRUE(bar_.message());
        EXPECT_EQ(bar_.message()->string(), row.text);
        EXPECT_FALSE(bar_.hidden());
        EXPECT_EQ(bar_.isFromExpire(), row.isFromExpire);
    }
    // bar_ still holds the last row here, the one with a title, so the text has two runs: a bold
    // one, then one with no font of its own.
    const auto& runs = bar_.message()->runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_TRUE(runs[0].attributes.font && runs[0].attributes.font->bold());
    EXPECT_FALSE(runs[1].attributes.font);
}

TEST_F(NotificationBarTest, IgnoresPostsWithoutARecord) {
    show(record("first", delegate_));
    // A post with no payload and one with a payload of another type must both leave the first
    // record up, neither clearing nor replacing it.
    center_->post(Bar::showNotificationName);
    center_->post(Bar::showNotificationName, std::string("not a record"));
    EXPECT_EQ(bar_.notificationShowing()->id, "first");
    EXPECT_EQ(bar_.message()->string(), " Body");
}

TEST_F(NotificationBarTest, ShowsTheRecordsOfTheSignInFlows) {
    struct Row {
        BarNotification::Color color;
        Bar::Color shown;
    };
    for (const auto& row : {Row{BarNotification::Color::Green, Bar::Color::Green},
                            Row{BarNotification::Color::Yellow, Bar::Color::Yellow},
                            Row{BarNotification::Color::Red, Bar::Color::Red}}) {
        SCOPED_TRACE(static_cast<int>(row.color));
        // This payload is a BarNotification, a different type from the Bar::Notification used by
        // show(). Both go out under the same name, so the bar has to accept either and map the
        // colour from one enum to the other.
        center_->post(Bar::showNotificationName,
                      BarNotification{.id = "MigrateToEmail",
                                      .title = "Migration Complete",
                                      .message = "You can use the app now. Check your email for further details",
                                      .primaryButtonTitle = std::nullopt,
                                      .secondaryButtonTitle = std::nullopt,
                                      .closeable = true,
                                      .color = row.color});
        ASSERT_TRUE(bar_.notificationShowing());
        EXPECT_FALSE(bar_.hidden());
        EXPECT_EQ(bar_.notificationShowing()->id, "MigrateToEmail");
        EXPECT_EQ(bar_.message()->string(),
                  "Migration Complete You can use the app now. Check your email for further details");
        EXPECT_EQ(bar_.boxColor(), Bar::fillColor(row.shown));
        EXPECT_FALSE(bar_.primaryButtonTitle());
        EXPECT_TRUE(bar_.closeable());
    }
    // The record names no delegate, and closing must still hide the bar.
    button("closeButton")->click();
    EXPECT_TRUE(bar_.hidden());
}

TEST_F(NotificationBarTest, SecondShowReplacesAndPressReachesItsDelegate) {
    auto second = std::make_shared<RecordingDelegate>();
    auto n = record("first", delegate_);
    n.primaryButtonTitle = "Renew";
    show(n);
    EXPECT_EQ(bar_.primaryButtonTitle(), QString("Renew"));
    auto m = record("second", second);
    // An empty title counts as no button: it reads back as nullopt, not as an empty string.
    m.primaryButtonTitle = "";
    m.secondaryButtonTitle = "Help";
    m.color = Bar::Color::Yellow;
    show(m);
    EXPECT_EQ(bar_.primaryButtonTitle(), std::nullopt);
    EXPECT_EQ(bar_.secondaryButtonTitle(), QString("Help"));
    // Passes whether the old button is gone, renamed or just hidden. isVisibleTo asks about
    // visibility relative to the bar's view, so the view itself need not be shown.
    EXPECT_FALSE(button("Renew") && button("Renew")->isVisibleTo(bar_.view()));
    button("Help")->click();
    // The press belongs to the record on display, so the delegate of the replaced record hears
    // nothing.
    EXPECT_TRUE(delegate_->pressed.empty());
    ASSERT_EQ(second->pressed.size(), 1u);
    EXPECT_EQ(second->pressed[0], std::make_pair(NotificationBarButton::Secondary, std::string("second")));
    EXPECT_TRUE(bar_.hidden());
    EXPECT_FALSE(bar_.message());
}

TEST_F(NotificationBarTest, CloseSendsCloseThenHides) {
    show(record("NoInternetBar", delegate_));
    button("closeButton")->click();
    ASSERT_EQ(delegate_->pressed.size(), 1u);
    // Compares the number rather than the enumerator, so reordering the enum makes this fail.
    EXPECT_EQ(static_cast<int>(delegate_->pressed[0].first), 2);
    EXPECT_TRUE(bar_.hidden());
    EXPECT_FALSE(bar_.primaryButtonTitle());
}

TEST_F(NotificationBarTest, BarShownFromInsideTheDelegateStaysUp) {
    // The follow-up is posted while the press is still being handled. A bar that hid itself after
    // calling the delegate would take the new record down with the old one.
    delegate_->onPress = [this] { show(record("follow-up", delegate_)); };
    show(record("first", delegate_));
    bar_.primaryButtonClicked();
    EXPECT_FALSE(bar_.hidden());
    EXPECT_EQ(bar_.notificationShowing()->id, "follow-up");
    EXPECT_EQ(bar_.message()->string(), " Body");
}

TEST_F(NotificationBarTest, HideClearsTextsAndRecordButKeepsFlags) {
    auto n = record("UserExpiredNotification", delegate_);
    n.isFromExpire = true;
    n.closeable = false;
    n.primaryButtonTitle = "Renew";
    show(n);
    center_->post(Bar::hideNotificationName);
    EXPECT_TRUE(bar_.hidden());
    EXPECT_FALSE(bar_.message());
    EXPECT_FALSE(bar_.primaryButtonTitle());
    EXPECT_FALSE(bar_.notificationShowing());
    // Hiding drops the record and the texts, but both flags keep the values of the last record:
    // isFromExpire stays true and closeable stays false.
    EXPECT_TRUE(bar_.isFromExpire());
    EXPECT_FALSE(bar_.closeable());
    // With no record showing, a press has no delegate to reach and must do nothing.
    bar_.primaryButtonClicked();
    EXPECT_TRUE(delegate_->pressed.empty());
}

TEST_F(NotificationBarTest, FillColours) {
    struct Row {
        Bar::Color color;
        double r, g, b;
    };
    for (const auto& row : std::vector<Row>{{Bar::Color::Red, 0.98, 0.41, 0.38},
                                            {Bar::Color::Yellow, 0.1, 0.94, 0.8},
                                            {Bar::Color::Green, 0.4, 0.82, 0.6}}) {
        auto n = record("c", delegate_);
        n.color = row.color;
        show(n);
        // QColor may not give the decimals back exactly, hence the tolerance of 0.01, about two
        // and a half steps of a 0 to 255 scale.
        EXPECT_NEAR(bar_.boxColor().redF(), row.r, 0.01);
        EXPECT_NEAR(bar_.boxColor().greenF(), row.g, 0.01);
        EXPECT_NEAR(bar_.boxColor().blueF(), row.b, 0.01);
    }
}
