/*
 * Runs queued work against a clock that only advance() moves. post and postAfter put work into
 * pending_ under mutex_; the pumping methods take it out one piece at a time and run it with the
 * lock released, so work can post more. Real time matters only to waitForPosts and runUntil, which
 * sleep on posted_.
 */
#include "ManualRunLoop.h"

namespace foundation {

ManualRunLoop::ManualRunLoop() : start_(Clock::time_point{} + std::chrono::hours(1)), now_(start_) {
    claimThread();
}

void ManualRunLoop::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        pending_.post(std::move(work));
    }
    // Outside the lock, so the woken driver does not block at once on it.
    posted_.notify_all();
}

void ManualRunLoop::postAfter(std::chrono::duration<double> delay, std::function<void()> work) {
    std::lock_guard lock(mutex_);
    pending_.postAt(now_ + toClockDuration(delay), std::move(work));
    posted_.notify_all();
}

MainQueueDriver::Clock::time_point ManualRunLoop::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

bool ManualRunLoop::isDriverThread() const { return driverThread_.load() == std::this_thread::get_id(); }

bool ManualRunLoop::hasDueLocked() const { return pending_.hasDue(now_); }

bool ManualRunLoop::takeDue(std::function<void()>& work) {
    std::lock_guard lock(mutex_);
    return pending_.takeDue(now_, work);
}

std::size_t ManualRunLoop::runUntilIdle() {
    claimThread();
    std::size_t count = 0;
    std::function<void()> work;
    while (takeDue(work)) {
        work();
        // Destroys the captures while unlocked; otherwise the next takeDue would do it under
        // mutex_, and a destructor that posts would deadlock.
        work = nullptr;
        ++count;
    }
    return count;
}

void ManualRunLoop::advance(std::chrono::duration<double> delay) {
    claimThread();
    Clock::time_point target;
    {
        std::lock_guard lock(mutex_);
        target = now_ + toClockDuration(delay);
    }
    for (;;) {
        runUntilIdle();
        std::lock_guard lock(mutex_);
        auto next = pending_.nextTimer();
        // A timer due exactly at the target still runs. From 0 s with timers at 1.0 and 2.5,
        // advance(2) stops at 1.0 and then ends at 2.0.
        if (!next || *next > target) {
            now_ = target;
            break;
        }
        now_ = *next;
    }
    // Picks up work that other threads posted after the last idle pass.
    runUntilIdle();
}

bool ManualRunLoop::waitForPosts(std::chrono::duration<double> timeout) {
    std::unique_lock lock(mutex_);
    return posted_.wait_for(lock, toClockDuration(timeout), [&] { return hasDueLocked(); });
}

bool ManualRunLoop::runUntil(const std::function<bool()>& predicate, std::chrono::duration<double> timeout) {
    claimThread();
    auto deadline = std::chrono::steady_clock::now() + toClockDuration(timeout);
    for (;;) {
        std::function<void()> work;
        while (!predicate()) {
            if (!takeDue(work)) break;
            work();
            work = nullptr;
        }
        if (predicate()) return true;
        std::unique_lock lock(mutex_);
        // A thread that changes what the predicate reads must also post, or the change is noticed
        // only at the next due work or the deadline.
        if (!posted_.wait_until(lock, deadline, [&] { return hasDueLocked(); })) {
            // The predicate may call now() or pendingCount(), which take mutex_ themselves.
            lock.unlock();
            return predicate();
        }
    }
}

std::size_t ManualRunLoop::pendingCount() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

std::chrono::duration<double> ManualRunLoop::elapsed() const {
    std::lock_guard lock(mutex_);
    return now_ - start_;
}

}  // namespace foundation
