#pragma once

// The tests' main-queue driver: time moves only when the test advances it, so
// "after 1.0 s" is exact and instant. Other threads may post at any time.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "MainQueueDriver.h"
#include "PendingWork.h"

namespace foundation {

class ManualRunLoop final : public MainQueueDriver {
public:
    // The constructing thread counts as the driver thread until another one pumps.
    ManualRunLoop();

    void post(std::function<void()> work) override;
    void postAfter(std::chrono::duration<double> delay, std::function<void()> work) override;
    Clock::time_point now() const override;
    bool isDriverThread() const override;

    // Runs posted work and work due now, including what that work posts.
    // Returns how many pieces ran.
    std::size_t runUntilIdle();
    // Moves the clock forward, running each piece of delayed work at its exact
    // due time in due order; the clock ends at now() + delay.
    void advance(std::chrono::duration<double> delay);
    // Blocks (in real time) until something is posted or due now; true if so.
    bool waitForPosts(std::chrono::duration<double> timeout);
    // Pumps posted work, waiting in real time for other threads to post more,
    // until the predicate holds or the real-time timeout passes. The clock stays.
    bool runUntil(const std::function<bool()>& predicate, std::chrono::duration<double> timeout);

    std::size_t pendingCount() const;
    // Time since this loop was made.
    std::chrono::duration<double> elapsed() const;

private:
    bool takeDue(std::function<void()>& work);
    bool hasDueLocked() const;
    void claimThread() { driverThread_.store(std::this_thread::get_id()); }

    mutable std::mutex mutex_;
    std::condition_variable posted_;
    Clock::time_point start_;
    Clock::time_point now_;
    PendingWork pending_;
    std::atomic<std::thread::id> driverThread_;
};

}  // namespace foundation
