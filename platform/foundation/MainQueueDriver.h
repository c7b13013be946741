#pragma once

// What pumps a process's main queue: the daemons' RunLoop, the tests'
// ManualRunLoop, the UI layer's event loop.

#include <chrono>
#include <functional>

namespace foundation {

class MainQueueDriver {
public:
    using Clock = std::chrono::steady_clock;

    virtual ~MainQueueDriver() = default;

    // Both are callable from any thread; work runs on the driver's thread in
    // posting order, delayed work by due time and then posting order.
    virtual void post(std::function<void()> work) = 0;
    virtual void postAfter(std::chrono::duration<double> delay, std::function<void()> work) = 0;
    virtual Clock::time_point now() const = 0;
    // True on the thread that pumps this driver.
    virtual bool isDriverThread() const = 0;
};

// A delay on the steady clock, rounded to its tick so equal delays stay equal.
inline MainQueueDriver::Clock::duration toClockDuration(std::chrono::duration<double> delay) {
    if (delay.count() <= 0) return MainQueueDriver::Clock::duration::zero();
    return std::chrono::round<MainQueueDriver::Clock::duration>(delay);
}

}  // namespace foundation
