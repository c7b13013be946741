/*
 * Drives reachability listening from a scripted source and checks which status changes come out as
 * NetworkReachabilityChangedNotification posts. Each test calls listen first, then alternates
 * source_->set with settle, and compares posted_, which the observer fills in order of arrival.
 * The starting state matters: a reachable start posts nothing, while an offline start posts false.
 */
#include "ApiFixture.h"

#include "net/testing/ScriptedReachabilitySource.h"

namespace korvex::testing {
namespace {

using ScriptedSource = net::testing::ScriptedReachabilitySource;

class ReachabilityTest : public ApiFixture {
protected:
    void listen(bool initial) {
        auto source = std::make_unique<ScriptedSource>(initial);
        // The raw pointer is taken before the move below hands the source to the monitor, so
        // source_ is usable only while that monitor lives.
        source_ = source.get();
        auto made = Networking::make({.configuration = configuration(),
                                      .environment = networking_->environment(),
                                      .reachability = std::make_shared<net::ReachabilityMonitor>(std::move(source))});
        networking_ = *made;
        // The observer goes in before listening starts, otherwise a post for the first status
        // could be missed.
        observer_ = foundation::NotificationCenter::defaultCenter().addObserver(
            std::string(NetworkReachabilityChangedNotification), [this](const foundation::Notification& n) {
                const auto& object = std::any_cast<const foundation::Dictionary&>(n.object);
                posted_.push_back(*object.at("reachable").toBool());
            });
        ASSERT_TRUE(networking_->startListeningForReachability().has_value());
    }
    // Waits until the monitor has reported the source's latest state.
    void settle(net::ReachabilityStatus status) {
        ASSERT_TRUE(loop_->runUntil([&] { return networking_->reachablityManager()->status() == status; }, 5s));
        // A predicate that never holds keeps the loop turning for 50 ms, so a late or surplus post
        // still lands in posted_ before the test compares it.
        loop_->runUntil([] { return false; }, 50ms);
        loop_->runUntilIdle();
    }
    void TearDown() override {
        observer_.reset();
        networking_->reachablityManager()->stopListening();
        ApiFixture::TearDown();
    }

    ScriptedSource* source_ = nullptr;
    foundation::ObserverToken observer_;
    std::vector<bool> posted_;
};

TEST_F(ReachabilityTest, OnlyAReachableFirstStatusIsSwallowed) {
    listen(true);
    settle(net::ReachabilityStatus::reachable);
    EXPECT_TRUE(posted_.empty());
    source_->set(false);
    settle(net::ReachabilityStatus::notReachable);
    source_->set(true);
    settle(net::ReachabilityStatus::reachable);
    EXPECT_EQ(posted_, (std::vector<bool>{false, true}));
}

TEST_F(ReachabilityTest, BackOnlineAfterAnOfflineStartIsPosted) {
    listen(false);
    settle(net::ReachabilityStatus::notReachable);
    source_->set(true);
    settle(net::ReachabilityStatus::reachable);
    EXPECT_EQ(posted_, (std::vector<bool>{false, true}));
}

TEST_F(ReachabilityTest, ReachableWhileTheTunnelIsUpIsNoNews) {
    listen(false);
    settle(net::ReachabilityStatus::notReachable);
    vpnStatus_ = 3;
    source_->set(true);
    settle(net::ReachabilityStatus::reachable);
    EXPECT_EQ(posted_, (std::vector<bool>{false}));
    // Called directly, past the monitor: unknown is posted as false even with vpnStatus_ still at
    // 3.
    networking_->reachabilityChanged(net::ReachabilityStatus::unknown);
    EXPECT_EQ(posted_, (std::vector<bool>{false, false}));
}

}  // namespace
}  // namespace korvex::testing
