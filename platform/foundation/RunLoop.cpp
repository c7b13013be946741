#include "RunLoop.h"

namespace foundation {

RunLoop::RunLoop() { claimThread(); }

// Notifying under the lock: the posted work may end the loop's owner, and
// with it the loop, as soon as the lock is free.
void RunLoop::post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    ready_.push_back(std::move(work));
    wake_.notify_all();
}

void RunLoop::postAfter(std::chrono::duration<double> delay, std::function<void()> work) {
    std::lock_guard lock(mutex_);
    timers_.emplace(Clock::now() + toClockDuration(delay), std::move(work));
    wake_.notify_all();
}

bool RunLoop::isDriverThread() const { return driverThread_.load() == std::this_thread::get_id(); }

bool RunLoop::takeDue(std::unique_lock<std::mutex>&, std::function<void()>& work) {
    auto now = Clock::now();
    while (!timers_.empty() && timers_.begin()->first <= now) {
        ready_.push_back(std::move(timers_.begin()->second));
        timers_.erase(timers_.begin());
    }
    if (ready_.empty()) return false;
    work = std::move(ready_.front());
    ready_.pop_front();
    return true;
}

void RunLoop::run() {
    claimThread();
    std::unique_lock lock(mutex_);
    while (!stopRequested_) {
        std::function<void()> work;
        if (takeDue(lock, work)) {
            lock.unlock();
            work();
            work = nullptr;
            lock.lock();
            continue;
        }
        if (timers_.empty())
            wake_.wait(lock);
        else
            wake_.wait_until(lock, timers_.begin()->first);
    }
    stopRequested_ = false;
}

bool RunLoop::runUntil(const std::function<bool()>& predicate, std::chrono::duration<double> timeout) {
    claimThread();
    auto deadline = Clock::now() + toClockDuration(timeout);
    if (predicate()) return true;
    std::unique_lock lock(mutex_);
    while (!stopRequested_) {
        std::function<void()> work;
        if (takeDue(lock, work)) {
            lock.unlock();
            work();
            work = nullptr;
            if (predicate()) return true;
            lock.lock();
            continue;
        }
        if (Clock::now() >= deadline) break;
        auto until = deadline;
        if (!timers_.empty() && timers_.begin()->first < until) until = timers_.begin()->first;
        wake_.wait_until(lock, until);
    }
    stopRequested_ = false;
    lock.unlock();
    return predicate();
}

void RunLoop::runUntilIdle() {
    claimThread();
    std::unique_lock lock(mutex_);
    std::function<void()> work;
    while (takeDue(lock, work)) {
        lock.unlock();
        work();
        work = nullptr;
        lock.lock();
    }
}

void RunLoop::stop() {
    std::lock_guard lock(mutex_);
    stopRequested_ = true;
    wake_.notify_all();
}

}  // namespace foundation
