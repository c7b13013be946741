/*
 * Tests DispatchQueue's promises on real threads: serial order, inline nested sync, cancellation,
 * draining on destruction and the main-thread check. Work records what it saw in locals, and a
 * sync call, a future or the queue's destructor makes the test wait before it reads them.
 */
#include "foundation/DispatchQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

using namespace foundation;
using namespace std::chrono_literals;

TEST(DispatchQueue, SerialQueueRunsWorkInOrderOnItsOwnThread) {
    DispatchQueue queue("StatusHandler.serial.queue");
    EXPECT_EQ(queue.label(), "StatusHandler.serial.queue");
    EXPECT_FALSE(queue.isCurrent());
    std::vector<int> order;
    // If two items ever overlapped, the counter would reach 2 and maxConcurrent could show it.
    std::atomic<int> concurrent{0}, maxConcurrent{0};
    for (int i = 0; i < 500; ++i)
        queue.async([&, i] {
            int now = ++concurrent;
            if (now > maxConcurrent) maxConcurrent = now;
            order.push_back(i);
            --concurrent;
        });
    std::thread::id queueThread;
    bool current = false;
    // On a serial queue this also waits for the 500 items before it, so `order` can be read
    // afterwards without a lock.
    queue.sync([&] {
        queueThread = std::this_thread::get_id();
        current = queue.isCurrent();
    });
    EXPECT_TRUE(current);
    EXPECT_NE(queueThread, std::this_thread::get_id());
    ASSERT_EQ(order.size(), 500u);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_EQ(maxConcurrent, 1);
}

TEST(DispatchQueue, SyncOnItselfRunsInlineInsteadOfDeadlocking) {
    DispatchQueue queue("sync.self");
    std::vector<std::string> steps;
    queue.sync([&] {
        steps.push_back("outer");
        // Queued normally, this would wait for the outer block, which is itself waiting for this
        // call to return.
        queue.sync([&] { steps.push_back("inner"); });
        steps.push_back("after inner");
    });
    EXPECT_EQ(steps, (std::vector<std::string>{"outer", "inner", "after inner"}));
}

TEST(DispatchQueue, CancelledDelayedWorkIsSkippedWhileLaterWorkRuns) {
    DispatchQueue queue("delayed");
    std::atomic<bool> cancelledRan{false};
    auto cancelled = DispatchWorkItem::make([&] { cancelledRan = true; });
    queue.asyncAfter(0.01s, cancelled);
    cancelled->cancel();
    std::promise<void> later;
    // Due 0.02 s after the cancelled item, so once it has run, the other's time has passed and a
    // missed cancellation would show.
    queue.asyncAfter(0.03s, [&] { later.set_value(); });
    later.get_future().wait();
    EXPECT_FALSE(cancelledRan);
}

TEST(DispatchQueue, DestructionRunsEnqueuedWorkAndDropsDelayedWork) {
    std::atomic<int> ran{0};
    std::atomic<bool> delayedRan{false};
    {
        DispatchQueue queue("draining");
        // Far enough off that it can only run here if destruction fails to drop it.
        queue.asyncAfter(60s, [&] { delayedRan = true; });
        for (int i = 0; i < 100; ++i)
            queue.async([&] {
                // Yielding makes it likelier that items are still queued when the destructor
                // starts.
                std::this_thread::yield();
                ++ran;
            });
    }
    EXPECT_EQ(ran, 100);
    EXPECT_FALSE(delayedRan);
}

TEST(DispatchQueue, AQueueReleasedFromItsOwnWorkFinishesCleanly) {
    auto queue = std::make_shared<DispatchQueue>("self.release");
    std::promise<void> released;
    // The lambda takes over the only shared_ptr, so the call goes through a plain pointer.
    auto* raw = queue.get();
    raw->async([&released, queue = std::move(queue)]() mutable {
        // Drops the last reference, so the destructor runs on the queue's own thread, which cannot
        // join itself.
        queue.reset();
        released.set_value();
    });
    released.get_future().wait();
}

TEST(DispatchQueue, BeforeAnyDriverIsInstalledOnlyTheProcessMainThreadIsMain) {
    DispatchQueue::installMainDriver(nullptr);
    bool elsewhere = true;
    // Joined before `elsewhere` is read, so the plain bool needs no atomic.
    std::thread([&] { elsewhere = DispatchQueue::isMainThread(); }).join();
    EXPECT_FALSE(elsewhere);
    EXPECT_TRUE(DispatchQueue::isMainThread());  // gtest runs tests on the first thread
}
