#pragma once

// Main-queue timers. A scheduled timer keeps itself alive until it is
// invalidated or, when it does not repeat, until it has fired.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "MainQueueDriver.h"

namespace foundation {

class Timer final : public std::enable_shared_from_this<Timer> {
    struct Passkey {};

public:
    using Handler = std::function<void(Timer&)>;

    Timer(Passkey, std::chrono::duration<double> interval, bool repeats, Handler handler);

    static std::shared_ptr<Timer> scheduled(std::chrono::duration<double> interval, bool repeats, Handler handler);

    // Callable from any thread; the handler does not run again once this returns,
    // unless it is running right now on the main queue.
    void invalidate();
    bool isValid() const { return valid_.load(); }
    bool repeats() const { return repeats_; }
    std::chrono::duration<double> timeInterval() const { return interval_; }

private:
    void schedule(const std::shared_ptr<MainQueueDriver>& driver, MainQueueDriver::Clock::time_point due);
    void fire(MainQueueDriver::Clock::time_point due);

    std::chrono::duration<double> interval_;
    bool repeats_;
    std::mutex handlerMutex_;
    Handler handler_;
    std::atomic<bool> valid_{true};
    std::weak_ptr<MainQueueDriver> driver_;  // the loop it was scheduled on; set once
};

}  // namespace foundation
