/*
 * Checks delivery, removal and threading of a notification center, mostly on centers local to each
 * test. A registration lasts as long as its token, or as long as an owner object passed along with
 * the callback. The threaded tests rely on removal being complete when it returns, since they free
 * the observer's state straight after it.
 */
#include "foundation/NotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace foundation;
using namespace std::chrono_literals;

TEST(NotificationCenter, DeliversToObserversOfTheNameAndToObserversOfAll) {
    NotificationCenter center;
    std::vector<std::string> seen;
    auto connected = center.addObserver("KelvoVPNStateNotification", [&](const Notification& n) {
        seen.push_back("state:" + std::to_string(std::any_cast<int>(n.object)));
    });
    // The empty name subscribes to notifications of whatever name.
    auto all = center.addObserver("", [&](const Notification& n) { seen.push_back("all:" + n.name); });
    auto reachability = center.addObserver("NetworkReachabilityChangedNotification", [&](const Notification& n) {
        ASSERT_NE(n.userInfo.find("reachable"), n.userInfo.end());
        seen.push_back(n.userInfo.at("reachable").toBool().value() ? "reachable" : "unreachable");
    });

    center.post("KelvoVPNStateNotification", 3);
    center.post("NetworkReachabilityChangedNotification", {}, Dictionary{{"reachable", true}});
    center.post("Unobserved");
    // Observers run in the order they were added: the catch-all came before the reachability
    // observer, so its entry stands first for that notification.
    EXPECT_EQ(seen, (std::vector<std::string>{"state:3", "all:KelvoVPNStateNotification", "all:NetworkReachabilityChangedNotification",
                                              "reachable", "all:Unobserved"}));
}

TEST(NotificationCenter, TokenRemovesItsObserverWhenDestroyedOrReset) {
    NotificationCenter center;
    int calls = 0;
    {
        auto token = center.addObserver("Ping", [&](const Notification&) { ++calls; });
        center.post("Ping");
        // The registration moves along with the token, so the next post still calls the observer
        // exactly once and the moved-from token has nothing left to remove.
        ObserverToken moved = std::move(token);
        center.post("Ping");
        EXPECT_FALSE(token.isActive());
        EXPECT_TRUE(moved.isActive());
    }
    center.post("Ping");
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(center.observerCount(), 0u);

    auto token = center.addObserver("Ping", [&](const Notification&) { ++calls; });
    token.reset();
    center.post("Ping");
    EXPECT_EQ(calls, 2);
}

TEST(NotificationCenter, ObserversMayAddRemoveAndPostFromInsideACallback) {
    NotificationCenter center;
    std::vector<std::string> seen;
    // Declared before the callbacks, which capture them by reference and reset or assign them
    // while a post is running.
    ObserverToken second, added, self;
    auto first = center.addObserver("A", [&](const Notification&) {
        seen.push_back("first");
        // The second observer is removed before its turn in the running post, so it must not be
        // called at all.
        second.reset();
        // An observer added during a post must wait for the next one, which is why "added" is
        // missing from the first result.
        added = center.addObserver("A", [&](const Notification&) { seen.push_back("added"); });
        center.post("B");
    });
    second = center.addObserver("A", [&](const Notification&) { seen.push_back("second"); });
    self = center.addObserver("B", [&](const Notification&) {
        seen.push_back("B once");
        // Removing itself from its own callback must not wait for that call to finish, or the post
        // would never return.
        self.reset();
    });

    center.post("A");
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "B once"}));
    seen.clear();
    first.reset();
    center.post("A");
    center.post("B");
    // Only the observer added during the first post is left: the first two and the one for "B"
    // have been removed.
    EXPECT_EQ(seen, (std::vector<std::string>{"added"}));
}

TEST(NotificationCenter, OwnerBoundObserverEndsWithItsOwner) {
    NotificationCenter center;
    auto owner = std::make_shared<int>(0);
    // Captures the raw pointer, because a shared one inside the callback would keep the owner
    // alive and the registration would never end.
    center.addObserver("Tick", owner, [raw = owner.get()](const Notification&) { ++*raw; });
    center.post("Tick");
    EXPECT_EQ(*owner, 1);
    EXPECT_EQ(center.observerCount(), 1u);
    owner.reset();
    center.post("Tick");
    // The count is taken after another post, which must neither call the callback on the freed
    // integer nor keep its entry.
    EXPECT_EQ(center.observerCount(), 0u);

    auto other = std::make_shared<int>(0);
    center.addObserver("Tick", other, [raw = other.get()](const Notification&) { ++*raw; });
    center.removeObservers(other);
    center.post("Tick");
    EXPECT_EQ(*other, 0);
}

// Each of the 200 rounds removes an observer while another thread keeps posting to it, then frees
// the counter that the callback uses. If removal returned too early, the callback would write to
// freed memory.
TEST(NotificationCenter, RemovalWaitsForACallRunningOnAnotherThread) {
    NotificationCenter center;
    for (int round = 0; round < 200; ++round) {
        auto counter = std::make_unique<std::atomic<int>>(0);
        std::atomic<bool> stop{false};
        std::atomic<bool> entered{false};
        auto token = center.addObserver("Busy", [raw = counter.get(), &entered](const Notification&) {
            entered = true;
            // Yielding between entry and the use of the counter widens the window in which removal
            // meets a running call.
            std::this_thread::yield();
            raw->fetch_add(1);
        });
        std::thread poster([&] {
            while (!stop) center.post("Busy");
        });
        while (!entered) std::this_thread::yield();
        // Reached only after the callback has been entered at least once, so the removal happens
        // amid live posts.
        token.reset();
        // Once removal returned, the observer's state may go away at once.
        counter.reset();
        // Set only after the counter is freed, so that the poster is still posting across both
        // removal and release.
        stop = true;
        poster.join();
    }
    EXPECT_EQ(center.observerCount(), 0u);
}

TEST(NotificationCenter, ConcurrentPostsAndObserverChangesStayConsistent) {
    NotificationCenter center;
    std::atomic<int> delivered{0};
    auto steady = center.addObserver("Load", [&](const Notification&) { ++delivered; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                // The token dies at the end of each pass, so observers come and go while the other
                // threads post.
                auto churn = center.addObserver("Load", [](const Notification&) {});
                center.post("Load");
            }
        });
    for (auto& thread : threads) thread.join();
    // Four threads post 500 times each, and the steady observer must see each post exactly once,
    // whatever changes around it.
    EXPECT_EQ(delivered, 2000);
    EXPECT_EQ(center.observerCount(), 1u);
}

TEST(NotificationCenter, DefaultCenterCanBeReplaced) {
    auto mine = std::make_shared<NotificationCenter>();
    NotificationCenter::setDefaultCenter(mine);
    EXPECT_EQ(&NotificationCenter::defaultCenter(), mine.get());
    // Passing null puts a center other than this test's own back in place, so later users don't
    // share it.
    NotificationCenter::setDefaultCenter(nullptr);
    EXPECT_NE(&NotificationCenter::defaultCenter(), mine.get());
}
