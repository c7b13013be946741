/*
 * Fires a handler on the main driver, once or repeatedly, by posting one delayed piece of work at
 * a time. That work holds a shared reference, so a scheduled timer lives on without its creator
 * keeping it. After each firing a repeating timer posts the next, until invalidate() is called or
 * the driver is gone.
 */
#include "Timer.h"

#include "DispatchQueue.h"

namespace foundation {

Timer::Timer(Passkey, std::chrono::duration<double> interval, bool repeats, Handler handler)
    : interval_(interval), repeats_(repeats), handler_(std::move(handler)) {}

std::shared_ptr<Timer> Timer::scheduled(std::chrono::duration<double> interval, bool repeats, Handler handler) {
    auto timer = std::make_shared<Timer>(Passkey{}, interval, repeats, std::move(handler));
    auto driver = DispatchQueue::mainDriver();
    timer->driver_ = driver;
    timer->schedule(driver, driver->now() + toClockDuration(interval));
    return timer;
}

void Timer::schedule(const std::shared_ptr<MainQueueDriver>& driver, MainQueueDriver::Clock::time_point due) {
    auto delay = std::chrono::duration<double>(due - driver->now());
    driver->postAfter(delay, [self = shared_from_this(), due] { self->fire(due); });
}

void Timer::fire(MainQueueDriver::Clock::time_point due) {
    if (!isValid()) return;
    Handler handler;
    {
        std::lock_guard lock(handlerMutex_);
        // Copied so the handler runs without the lock: it may call invalidate(), which takes the
        // lock and clears handler_.
        handler = handler_;
    }
    if (!repeats_) valid_.store(false);
    if (handler) handler(*this);
    if (!repeats_) {
        std::lock_guard lock(handlerMutex_);
        handler_ = nullptr;
        return;
    }
    if (!isValid()) return;
    // The next due time follows the previous one, not the firing, so a
    // repeating timer does not drift.
    auto driver = driver_.lock();
    if (!driver) return;
    auto step = toClockDuration(interval_);
    // A zero step would keep the catch-up loop below from ever ending.
    if (step <= MainQueueDriver::Clock::duration::zero()) step = std::chrono::milliseconds(1);
    // Missed firings are skipped: with a step of 1 s, due at 10 and now 13.5, next moves from 11
    // to 13 and fires at once.
    auto next = due + step;
    auto now = driver->now();
    while (next <= now - step) next += step;
    schedule(driver, next);
}

void Timer::invalidate() {
    valid_.store(false);
    std::lock_guard lock(handlerMutex_);
    // Released here so captures do not outlive the timer's use.
    handler_ = nullptr;
}

}  // namespace foundation
