#pragma once

// A main-queue driver on the real clock: the daemons' main thread pumps it,
// and each named serial queue runs one on its own thread.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "MainQueueDriver.h"
#include "PendingWork.h"

namespace foundation {

class RunLoop final : public MainQueueDriver {
public:
    // The constructing thread counts as the driver thread until another one pumps.
    RunLoop();

    void post(std::function<void()> work) override;
    void postAfter(std::chrono::duration<double> delay, std::function<void()> work) override;
    Clock::time_point now() const override { return Clock::now(); }
    bool isDriverThread() const override;

    // Pumps until stop(); a stop() that came before run() ends the next run at once.
    void run();
    // Pumps until the predicate holds (checked after every piece of work) or the
    // timeout passes; true when the predicate held.
    bool runUntil(const std::function<bool()>& predicate, std::chrono::duration<double> timeout);
    // Runs the work that is due now, then returns.
    void runUntilIdle();
    void stop();

private:
    // Runs one piece of due work outside the lock; false when none was due.
    bool runOne(std::unique_lock<std::mutex>& lock);
    void claimThread() { driverThread_.store(std::this_thread::get_id()); }

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    PendingWork pending_;
    bool stopRequested_ = false;
    std::atomic<std::thread::id> driverThread_;
};

}  // namespace foundation
