#pragma once

// Serial queues: the main queue (pumped by whichever MainQueueDriver the
// program installed) and named queues that each own a thread.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "MainQueueDriver.h"

namespace foundation {

// Work that can be cancelled before it starts.
class DispatchWorkItem final {
public:
    explicit DispatchWorkItem(std::function<void()> work) : work_(std::move(work)) {}

    static std::shared_ptr<DispatchWorkItem> make(std::function<void()> work) {
        return std::make_shared<DispatchWorkItem>(std::move(work));
    }

    void cancel() { cancelled_.store(true); }
    bool isCancelled() const { return cancelled_.load(); }
    // Runs the work unless cancelled.
    void perform() {
        if (!isCancelled() && work_) work_();
    }

private:
    std::function<void()> work_;
    std::atomic<bool> cancelled_{false};
};

class DispatchQueue final {
public:
    static DispatchQueue& main();
    // Replaces the driver behind the main queue; work still pending in the
    // previous driver stays with it.
    static void installMainDriver(std::shared_ptr<MainQueueDriver> driver);
    static std::shared_ptr<MainQueueDriver> mainDriver();
    static bool isMainThread();

    explicit DispatchQueue(std::string label);
    // Runs the work already enqueued, drops delayed work not yet due, joins.
    ~DispatchQueue();
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    void async(std::function<void()> work);
    void async(std::shared_ptr<DispatchWorkItem> item);
    void asyncAfter(std::chrono::duration<double> delay, std::function<void()> work);
    void asyncAfter(std::chrono::duration<double> delay, std::shared_ptr<DispatchWorkItem> item);
    // Waits for the work; runs it inline when called on this queue already.
    void sync(std::function<void()> work);

    bool isCurrent() const;
    const std::string& label() const { return label_; }

    struct Worker;

private:
    struct MainTag {};
    explicit DispatchQueue(MainTag);

    std::string label_;
    std::shared_ptr<Worker> worker_;  // null for the main queue
};

}  // namespace foundation
