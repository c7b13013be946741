#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "xpc/Deadline.h"

namespace {

using namespace std::chrono_literals;

// Work that does not answer in time counts as no answer, and whatever it
// captured stays held until it ends on its own.
TEST(DeadlineTest, LateWorkIsNoAnswerAndKeepsWhatItHolds) {
    EXPECT_EQ(xpc::within<int>(10s, [] { return 7; }), 7);

    std::promise<void> release;
    auto released = release.get_future().share();
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    std::atomic<bool> ended{false};
    auto answer = xpc::within<int>(50ms, [released, held = std::move(held), &ended] {
        released.wait();
        ended = true;
        return 1;
    });
    EXPECT_FALSE(answer.has_value());
    EXPECT_FALSE(watch.expired()) << "the slot stays taken while the work runs";
    release.set_value();
    for (int i = 0; i < 500 && !watch.expired(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(watch.expired()) << "and is given back when it ends";
}

}  // namespace
