/*
 * Checks the banner from outside: connection states go in as notifications, clicks as Qt mouse
 * events, and the outcome is read from its hide flag, the recorded analytics and the captured
 * posts. Both routes may queue work, so runUntilIdle has to drain the loop before anything is
 * expected.
 */
#include "PanelsFixture.h"

#include "engine/Kelvo.h"
#include "engine/KelvoNotificationName.h"
#include "panels/ReferAFriendMessageController.h"
#include "shell/AppMainViewController.h"

#include <QCoreApplication>
#include <QMouseEvent>

#include <thread>

using namespace korvex;

namespace {

using State = KelvoConnectionState;

class ReferAFriendTest : public test::PanelsFixture {
protected:
    ReferAFriendTest() {
        banner_ = std::make_unique<ReferAFriendMessageController>([this] { return tracker(); });
        window_->setContentView(banner_->view());
        runUntilIdle();
    }
    ~ReferAFriendTest() override {
        // The window lets go of the view before the controller behind it is destroyed.
        window_->setContentView(nullptr);
        banner_.reset();
        runUntilIdle();
    }
    void post(State state) {
        Kelvo::ConnectionInfo info;
        info.state = state;
        // The state arrives off the main thread here. Joining before the loop is drained means the
        // post has been made by then, and that info and state outlive the references the thread
        // holds.
        std::thread sdk([&] {
            center_->post(std::string(KelvoNotificationName::KelvoVPNStateNotification), info);
        });
        sdk.join();
        runUntilIdle();
    }

    std::unique_ptr<ReferAFriendMessageController> banner_;
};

TEST_F(ReferAFriendTest, HiddenOnlyWhileAConnectionIsBeingSetUp) {
    struct Row {
        State state;
        bool hide;
    };
    // Order matters, as one banner lives through all rows. Redialing and Disconnecting keep what
    // came before: hidden in rows 1 and 2 after Connecting, shown in rows 5 and 6 after Connected.
    const std::vector<Row> rows{
        {State::Connecting, true},     {State::Redialing, true},       {State::Disconnecting, true},
        {State::UnableToBrowse, true}, {State::Connected, false},      {State::Redialing, false},
        {State::Disconnecting, false}, {State::Connecting, true},      {State::Disconnected, false},
        {State::Connecting, true},     {State::UnableToConnect, false}};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        post(rows[i].state);
        EXPECT_EQ(banner_->hide(), rows[i].hide);
        EXPECT_EQ(banner_->view()->isVisible(), !rows[i].hide);
    }
}

TEST_F(ReferAFriendTest, AClickOpensTheReferAFriendPage) {
    // Events and posts from building the banner would otherwise be counted with the click's.
    recorder_->tracked.clear();
    posted_.clear();
    const QPointF at(5, 5);
    QMouseEvent press(QEvent::MouseButtonPress, at, at, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, at, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(banner_->view(), &press);
    QCoreApplication::sendEvent(banner_->view(), &release);
    runUntilIdle();
    // An assertion, not an expectation: tracked[0] below exists only if exactly one event was
    // recorded.
    ASSERT_EQ(recorder_->names(), std::vector<std::string>{"app_click_notification"});
    EXPECT_EQ(recorder_->tracked[0].properties.at("category").toText()
                  ? *recorder_->tracked[0].properties.at("category").toText()
                  : std::string("-"),
              "");
    std::vector<AppMainViewController::Tab> tabs;
    for (const auto& n : posted_) {
        if (n.name != AppMainViewController::AppShowController) continue;
        // The pointer form of any_cast gives null for another payload type, so such a post is
        // skipped instead of throwing.
        if (const auto* tab = std::any_cast<AppMainViewController::Tab>(&n.object))
            tabs.push_back(*tab);
    }
    EXPECT_EQ(tabs,
              std::vector<AppMainViewController::Tab>{AppMainViewController::Tab::ReferFriend});
}

}  // namespace
