#pragma once

// One of the stand-in's own threads, counting the work it was given so the
// control interface can wait until everything handed to it has run.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "foundation/DispatchQueue.h"

namespace kelvosdk {

class SdkQueue final {
public:
    explicit SdkQueue(std::string label) : queue_(std::move(label)) {}
    SdkQueue(const SdkQueue&) = delete;
    SdkQueue& operator=(const SdkQueue&) = delete;

    void async(std::function<void()> work);
    bool isCurrent() const { return queue_.isCurrent(); }
    // False when work was still pending after the timeout; never call it from this queue.
    bool waitUntilIdle(std::chrono::duration<double> timeout);

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t pending_ = 0;
    foundation::DispatchQueue queue_;  // last: joined before the counters go
};

}  // namespace kelvosdk
