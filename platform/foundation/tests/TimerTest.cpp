/*
 * Checks when timers fire, how they end and what keeps them alive. A manual loop drives the main
 * queue, so timers fire only while a test advances the virtual clock, on the test's own thread;
 * plain counters are therefore enough, even where another thread invalidates the timer.
 */
#include "foundation/DispatchQueue.h"
#include "foundation/ManualRunLoop.h"
#include "foundation/Timer.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace foundation;
using namespace std::chrono_literals;

namespace {

class TimerOnManualLoop : public ::testing::Test {
protected:
    void SetUp() override { DispatchQueue::installMainDriver(loop); }
    void TearDown() override { DispatchQueue::installMainDriver(nullptr); }

    std::shared_ptr<ManualRunLoop> loop = std::make_shared<ManualRunLoop>();
};

}  // namespace

TEST_F(TimerOnManualLoop, RepeatingTimerFiresEverySecondExactlyUntilInvalidated) {
    std::vector<double> firings;
    auto timer = Timer::scheduled(1.0s, true, [&](Timer& t) {
        firings.push_back(loop->elapsed().count());
        // Invalidates the timer from inside its own callback, which must prevent the next firing.
        if (firings.size() == 12) t.invalidate();
    });
    loop->advance(0.999s);
    EXPECT_TRUE(firings.empty());
    loop->advance(0.001s);
    EXPECT_EQ(firings, std::vector<double>{1.0});
    // Many small steps must not accumulate drift.
    for (int i = 0; i < 100; ++i) loop->advance(0.1s);
    // The small steps reached 11 s, so 11 firings are done. This jump goes to 31 s and may add
    // only the twelfth.
    loop->advance(20s);
    ASSERT_EQ(firings.size(), 12u);
    for (std::size_t i = 0; i < firings.size(); ++i) EXPECT_DOUBLE_EQ(firings[i], static_cast<double>(i + 1));
    EXPECT_FALSE(timer->isValid());
}

TEST_F(TimerOnManualLoop, OneShotTimerFiresOnceAndInvalidatedTimerNever) {
    int oneShot = 0, cancelled = 0;
    auto once = Timer::scheduled(3.0s, false, [&](Timer&) { ++oneShot; });
    auto never = Timer::scheduled(1.0s, false, [&](Timer&) { ++cancelled; });
    never->invalidate();
    EXPECT_TRUE(once->isValid());
    loop->advance(10s);
    EXPECT_EQ(oneShot, 1);
    EXPECT_EQ(cancelled, 0);
    EXPECT_FALSE(once->isValid());
    EXPECT_EQ(loop->pendingCount(), 0u);
}

TEST_F(TimerOnManualLoop, ScheduledTimerKeepsItselfAliveUntilInvalidated) {
    int fired = 0;
    // The returned pointer is dropped at once and only a weak one is kept, so the timer lives on
    // solely through its schedule.
    std::weak_ptr<Timer> weak = Timer::scheduled(1.0s, true, [&](Timer& t) {
        if (++fired == 3) t.invalidate();
    });
    loop->advance(5s);
    EXPECT_EQ(fired, 3);
    EXPECT_TRUE(weak.expired());
}

TEST_F(TimerOnManualLoop, InvalidateFromAnotherThreadStopsTheTimer) {
    int fired = 0;
    auto timer = Timer::scheduled(1.0s, true, [&](Timer&) { ++fired; });
    loop->advance(2s);
    // Joined at once, so the invalidation is complete before time moves on; the two firings from
    // the first 2 s stay the only ones.
    std::thread([&] { timer->invalidate(); }).join();
    loop->advance(5s);
    EXPECT_EQ(fired, 2);
}
