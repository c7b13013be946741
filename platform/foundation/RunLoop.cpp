/*
 * Runs posted work one piece at a time on whichever thread pumps the loop. post() and postAfter()
 * queue work from any thread and wake the pump; run(), runUntil() and runUntilIdle() take what is
 * due through runOne(). One mutex guards the queue and the stop flag, and it is free while work
 * runs, so work may itself post or call stop().
 */
#include "RunLoop.h"

namespace foundation {

RunLoop::RunLoop() { claimThread(); }

// Notifying under the lock: the posted work may end the loop's owner, and
// with it the loop, as soon as the lock is free.
void RunLoop::post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    pending_.post(std::move(work));
    wake_.notify_all();
}

void RunLoop::postAfter(std::chrono::duration<double> delay, std::function<void()> work) {
    std::lock_guard lock(mutex_);
    pending_.postAt(Clock::now() + toClockDuration(delay), std::move(work));
    wake_.notify_all();
}

bool RunLoop::isDriverThread() const { return driverThread_.load() == std::this_thread::get_id(); }

// Expects the lock held and returns with it held. When nothing is due the lock is not released at
// all, so a caller can go on to wait without missing a post in between.
bool RunLoop::runOne(std::unique_lock<std::mutex>& lock) {
    std::function<void()> work;
    if (!pending_.takeDue(Clock::now(), work)) return false;
    lock.unlock();
    work();
    // Released outside the lock too: what the work held may post on destruction.
    work = nullptr;
    lock.lock();
    return true;
}

void RunLoop::run() {
    claimThread();
    std::unique_lock lock(mutex_);
    while (!stopRequested_) {
        if (runOne(lock)) continue;
        if (auto next = pending_.nextTimer())
            wake_.wait_until(lock, *next);
        else
            wake_.wait(lock);
    }
    stopRequested_ = false;
}

bool RunLoop::runUntil(const std::function<bool()>& predicate, std::chrono::duration<double> timeout) {
    claimThread();
    auto deadline = Clock::now() + toClockDuration(timeout);
    if (predicate()) return true;
    std::unique_lock lock(mutex_);
    while (!stopRequested_) {
        if (runOne(lock)) {
            lock.unlock();
            if (predicate()) return true;
            lock.lock();
            continue;
        }
        // Reached only when nothing is due, so even a zero timeout first runs work that is already
        // due.
        if (Clock::now() >= deadline) break;
        auto next = pending_.nextTimer();
        wake_.wait_until(lock, next && *next < deadline ? *next : deadline);
    }
    stopRequested_ = false;
    lock.unlock();
    return predicate();
}

void RunLoop::runUntilIdle() {
    claimThread();
    std::unique_lock lock(mutex_);
    while (runOne(lock)) {
    }
}

void RunLoop::stop() {
    std::lock_guard lock(mutex_);
    stopRequested_ = true;
    wake_.notify_all();
}

}  // namespace foundation
