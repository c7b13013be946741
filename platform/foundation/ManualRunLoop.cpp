#include "ManualRunLoop.h"

namespace foundation {

ManualRunLoop::ManualRunLoop() : start_(Clock::time_point{} + std::chrono::hours(1)), now_(start_) {
    claimThread();
}

void ManualRunLoop::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        ready_.push_back(std::move(work));
    }
    // Outside the lock, so the woken driver does not block at once on it.
    posted_.notify_all();
}

void ManualRunLoop::postAfter(std::chrono::duration<double> delay, std::function<void()> work) {
    std::lock_guard lock(mutex_);
    timers_.emplace(now_ + toClockDuration(delay), std::move(work));
    posted_.notify_all();
}

MainQueueDriver::Clock::time_point ManualRunLoop::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

bool ManualRunLoop::isDriverThread() const { return driverThread_.load() == std::this_thread::get_id(); }

bool ManualRunLoop::hasDueLocked() const {
    return !ready_.empty() || (!timers_.empty() && timers_.begin()->first <= now_);
}

bool ManualRunLoop::takeDue(std::function<void()>& work) {
    std::lock_guard lock(mutex_);
    while (!timers_.empty() && timers_.begin()->first <= now_) {
        ready_.push_back(std::move(timers_.begin()->second));
        timers_.erase(timers_.begin());
    }
    if (ready_.empty()) return false;
    work = std::move(ready_.front());
    ready_.pop_front();
    return true;
}

std::size_t ManualRunLoop::runUntilIdle() {
    claimThread();
    std::size_t count = 0;
    std::function<void()> work;
    while (takeDue(work)) {
        work();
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
        if (timers_.empty() || timers_.begin()->first > target) {
            now_ = target;
            break;
        }
        now_ = timers_.begin()->first;
    }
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
        if (!posted_.wait_until(lock, deadline, [&] { return hasDueLocked(); })) {
            lock.unlock();
            return predicate();
        }
    }
}

std::size_t ManualRunLoop::pendingCount() const {
    std::lock_guard lock(mutex_);
    return ready_.size() + timers_.size();
}

std::chrono::duration<double> ManualRunLoop::elapsed() const {
    std::lock_guard lock(mutex_);
    return now_ - start_;
}

}  // namespace foundation
