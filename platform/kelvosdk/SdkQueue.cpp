/*
 * Counts each piece of work from before it is queued until it has run, so waitUntilIdle sees zero
 * only when nothing is left.
 */
#include "kelvosdk/SdkQueue.h"

namespace kelvosdk {

void SdkQueue::async(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        ++pending_;
    }
    queue_.async([this, work = std::move(work)] {
        // Runs without the lock, so work may itself call async.
        work();
        std::lock_guard lock(mutex_);
        if (--pending_ == 0) idle_.notify_all();
    });
}

bool SdkQueue::waitUntilIdle(std::chrono::duration<double> timeout) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, timeout, [this] { return pending_ == 0; });
}

}  // namespace kelvosdk
