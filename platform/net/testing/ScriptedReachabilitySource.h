/*
 * Lets a test drive reachability reports by hand. set() queues a value under the mutex and wakes
 * the worker thread launched by start(), which hands over the initial value first and then the
 * queued ones in order. stop() clears the running flag, wakes the worker and joins it, so no
 * handler call is in progress once it returns.
 */
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "net/ReachabilitySource.h"

namespace net::testing {

// Reports what the test scripts, from a thread of its own as a real source does.
class ScriptedReachabilitySource final : public ReachabilitySource {
public:
    explicit ScriptedReachabilitySource(bool initial) : initial_(initial) {}
    ~ScriptedReachabilitySource() override { stop(); }

    foundation::Expected<void> start(Handler handler) override {
        if (failStart) return foundation::fail(foundation::Error("test", 1, "no netlink"));
        std::lock_guard lock(mutex_);
        running_ = true;
        thread_ = std::thread([this, handler = std::move(handler)] { run(handler); });
        return {};
    }
    void stop() override {
        {
            std::lock_guard lock(mutex_);
            running_ = false;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    void set(bool reachable) {
        {
            std::lock_guard lock(mutex_);
            script_.push_back(reachable);
        }
        changed_.notify_all();
    }

    bool failStart = false;

private:
    void run(const Handler& handler) {
        handler(initial_);
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return !running_ || !script_.empty(); });
            // Tested before the queue is read, so values still waiting when stop() is called are
            // dropped.
            if (!running_) return;
            const bool next = script_.front();
            script_.pop_front();
            // Released during the call so that the handler, or another thread, can call set()
            // without deadlocking.
            lock.unlock();
            handler(next);
            lock.lock();
        }
    }

    const bool initial_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<bool> script_;
    bool running_ = false;
    std::thread thread_;
};

}  // namespace net::testing
