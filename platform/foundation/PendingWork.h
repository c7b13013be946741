#pragma once

// The work a main-queue driver holds: what is ready, in posting order, and timers by
// due time and then posting order. The driver's own lock guards it.

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <optional>

#include "MainQueueDriver.h"

namespace foundation {

class PendingWork final {
public:
    using Clock = MainQueueDriver::Clock;

    void post(std::function<void()> work) { ready_.push_back(std::move(work)); }
    void postAt(Clock::time_point due, std::function<void()> work) { timers_.emplace(due, std::move(work)); }

    // The next work to run at `now`; timers that have fallen due join the ready work first.
    bool takeDue(Clock::time_point now, std::function<void()>& work) {
        while (!timers_.empty() && timers_.begin()->first <= now) {
            ready_.push_back(std::move(timers_.begin()->second));
            timers_.erase(timers_.begin());
        }
        if (ready_.empty()) return false;
        work = std::move(ready_.front());
        ready_.pop_front();
        return true;
    }

    bool hasDue(Clock::time_point now) const {
        return !ready_.empty() || (!timers_.empty() && timers_.begin()->first <= now);
    }
    std::optional<Clock::time_point> nextTimer() const {
        if (timers_.empty()) return std::nullopt;
        return timers_.begin()->first;
    }
    std::size_t size() const { return ready_.size() + timers_.size(); }

private:
    std::deque<std::function<void()>> ready_;
    std::multimap<Clock::time_point, std::function<void()>> timers_;
};

}  // namespace foundation
