#include "ApiFixture.h"

#include <condition_variable>
#include <deque>
#include <thread>

#include "net/ReachabilitySource.h"

namespace korvex::testing {
namespace {

// Reports what the test scripts, from a thread of its own as the kernel's routes do.
class ScriptedSource final : public net::ReachabilitySource {
public:
    explicit ScriptedSource(bool initial) : initial_(initial) {}
    ~ScriptedSource() override { stop(); }

    foundation::Expected<void> start(Handler handler) override {
        std::lock_guard lock(mutex_);
        running_ = true;
        thread_ = std::thread([this, handler = std::move(handler)] {
            handler(initial_);
            std::unique_lock lock(mutex_);
            for (;;) {
                changed_.wait(lock, [this] { return !running_ || !script_.empty(); });
                if (!running_) return;
                const bool next = script_.front();
                script_.pop_front();
                lock.unlock();
                handler(next);
                lock.lock();
            }
        });
        return {};
    }
    void stop() override {
        {
            std::lock_guard lock(mutex_);
            running_ = false;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    void set(bool reachable) {
        {
            std::lock_guard lock(mutex_);
            script_.push_back(reachable);
        }
        changed_.notify_all();
    }

private:
    bool initial_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<bool> script_;
    bool running_ = false;
    std::thread thread_;
};

class ReachabilityTest : public ApiFixture {
protected:
    void listen(bool initial) {
        auto source = std::make_unique<ScriptedSource>(initial);
        source_ = source.get();
        auto made = Networking::make({.configuration = configuration(),
                                      .environment = networking_->environment(),
                                      .reachability = std::make_shared<net::ReachabilityMonitor>(std::move(source))});
        networking_ = *made;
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
    networking_->reachabilityChanged(net::ReachabilityStatus::unknown);
    EXPECT_EQ(posted_, (std::vector<bool>{false, false}));
}

}  // namespace
}  // namespace korvex::testing
