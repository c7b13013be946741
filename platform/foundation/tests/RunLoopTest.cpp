/*
 * Checks ordering, cancellation and thread rules for work on the main queue and on a real run
 * loop. The queue tests install a manual loop as the main queue's driver, so delayed work becomes
 * due only when the test advances a virtual clock, and the thread that pumps the loop counts as
 * the main thread. The last test uses the real loop and real, short delays.
 */
#include "foundation/DispatchQueue.h"
#include "foundation/ManualRunLoop.h"
#include "foundation/RunLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

using namespace foundation;
using namespace std::chrono_literals;

namespace {

// Puts a fresh loop behind the process-wide main queue for each test and takes it out again, so no
// queued work or clock reading carries over.
class ManualMainQueue : public ::testing::Test {
protected:
    void SetUp() override { DispatchQueue::installMainDriver(loop); }
    void TearDown() override { DispatchQueue::installMainDriver(nullptr); }

    double elapsed() const { return loop->elapsed().count(); }

    std::shared_ptr<ManualRunLoop> loop = std::make_shared<ManualRunLoop>();
};

}  // namespace

TEST_F(ManualMainQueue, DelayedWorkRunsInDueOrderAtExactTimes) {
    std::vector<std::pair<std::string, double>> fired;
    // The name is copied into the closure because the closure runs long after this call returns.
    auto record = [&](std::string name) { return [&, name] { fired.emplace_back(name, elapsed()); }; };
    auto& main = DispatchQueue::main();
    main.asyncAfter(3.0s, record("splash"));
    main.asyncAfter(0.5s, record("half"));
    main.asyncAfter(1.0s, record("first at 1"));
    main.asyncAfter(1.0s, record("second at 1"));
    // The inner delay counts from the moment the block runs, not from where the advance will end:
    // 1.0 + 1.0 gives 2.0, although that advance goes on to 3.0.
    main.asyncAfter(1.0s, [&] { main.asyncAfter(1.0s, record("chained")); });
    main.async(record("now"));

    loop->advance(0.9s);
    EXPECT_EQ(fired, (std::vector<std::pair<std::string, double>>{{"now", 0.0}, {"half", 0.5}}));

    // Ends exactly at 3.0, and work due at that very moment still runs.
    loop->advance(2.1s);
    EXPECT_EQ(fired, (std::vector<std::pair<std::string, double>>{{"now", 0.0},
                                                                  {"half", 0.5},
                                                                  {"first at 1", 1.0},
                                                                  {"second at 1", 1.0},
                                                                  {"chained", 2.0},
                                                                  {"splash", 3.0}}));
    EXPECT_EQ(elapsed(), 3.0);
    EXPECT_EQ(loop->pendingCount(), 0u);
}

TEST_F(ManualMainQueue, CancelledWorkNeverRuns) {
    std::vector<std::string> fired;
    auto kept = DispatchWorkItem::make([&] { fired.push_back("kept"); });
    auto cancelled = DispatchWorkItem::make([&] { fired.push_back("cancelled"); });
    DispatchQueue::main().asyncAfter(1.0s, cancelled);
    DispatchQueue::main().asyncAfter(1.0s, kept);
    loop->advance(0.5s);
    // Cancelled while already queued and before it is due. The other item, due at the same time,
    // must be unaffected.
    cancelled->cancel();
    loop->advance(1.0s);
    EXPECT_EQ(fired, std::vector<std::string>{"kept"});
}

TEST_F(ManualMainQueue, WorkPostedFromOtherThreadsRunsOnThePumpingThreadInPostingOrder) {
    constexpr int threads = 4, perThread = 200;
    // `seen` and `total` need no lock because only blocks on the pumping thread touch them. Order
    // is promised per poster, so each has its own list.
    std::vector<std::vector<int>> seen(threads);
    std::atomic<int> offMain{0};
    int total = 0;
    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t)
        posters.emplace_back([&, t] {
            EXPECT_FALSE(DispatchQueue::isMainThread());
            for (int i = 0; i < perThread; ++i)
                DispatchQueue::main().async([&, t, i] {
                    if (!DispatchQueue::isMainThread()) ++offMain;
                    seen[t].push_back(i);
                    ++total;
                });
        });
    // The 30 s is a limit in real time; the virtual clock stays at 0, as checked at the end.
    EXPECT_TRUE(loop->runUntil([&] { return total == threads * perThread; }, 30s));
    for (auto& poster : posters) poster.join();
    EXPECT_EQ(offMain, 0);
    for (const auto& sequence : seen) {
        ASSERT_EQ(sequence.size(), static_cast<std::size_t>(perThread));
        EXPECT_TRUE(std::is_sorted(sequence.begin(), sequence.end()));
    }
    EXPECT_EQ(elapsed(), 0.0);
}

TEST_F(ManualMainQueue, SyncFromAnotherThreadWaitsForTheMainQueueAndSyncOnMainRunsInline) {
    int value = 0;
    bool done = false;
    std::thread worker([&] {
        // Blocks the worker until the main queue is pumped, so joining the worker before pumping
        // would deadlock. `done` is posted only after this returns, and so implies that `value` is
        // set.
        DispatchQueue::main().sync([&] { value = 1; });
        DispatchQueue::main().async([&] { done = true; });
    });
    ASSERT_TRUE(loop->waitForPosts(30s));
    EXPECT_TRUE(loop->runUntil([&] { return done; }, 30s));
    worker.join();
    EXPECT_EQ(value, 1);

    // Nobody else pumps the queue here, so the block has to run directly; queueing it and waiting
    // would never end.
    DispatchQueue::main().sync([&] { value = 2; });
    EXPECT_EQ(value, 2);
}

TEST(RunLoop, RunsUntilStoppedFromAnotherThreadAndHonoursDelays) {
    auto loop = std::make_shared<RunLoop>();
    std::vector<int> order;
    // Posted first but due later, so the order must come from the due time.
    loop->postAfter(0.02s, [&] { order.push_back(2); });
    loop->post([&] { order.push_back(1); });
    // The stop is due well after the 0.02 s item, which lets both items run before the loop ends.
    std::thread stopper([&] { loop->postAfter(0.05s, [&] { loop->stop(); }); });
    loop->run();
    stopper.join();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_TRUE(loop->isDriverThread());

    // A stopped loop can be pumped again, and `runUntil` returns false when its time runs out
    // first.
    bool reached = false;
    loop->postAfter(0.01s, [&] { reached = true; });
    EXPECT_TRUE(loop->runUntil([&] { return reached; }, 30s));
    EXPECT_FALSE(loop->runUntil([] { return false; }, 0.01s));
}
