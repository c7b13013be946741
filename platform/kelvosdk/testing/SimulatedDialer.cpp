/*
 * Reports success for every dial and records its target, through one process-wide instance that
 * KelvoManager is given as its dial control.
 */
#include "kelvosdk/testing/SimulatedDialer.h"

#include "kelvosdk/KelvoManager.h"

namespace kelvosdk {

namespace {

std::mutex activeMutex;
std::shared_ptr<SimulatedDialer> activeDialer;

}  // namespace

std::shared_ptr<SimulatedDialer> SimulatedDialer::active() {
    std::lock_guard lock(activeMutex);
    return activeDialer;
}

void SimulatedDialer::setActive(bool on) {
    std::lock_guard lock(activeMutex);
    if (!on) activeDialer.reset();
    else if (!activeDialer) activeDialer = std::make_shared<SimulatedDialer>();
    // Passes null when switched off. The call stays under activeMutex so that concurrent switches
    // reach the manager in order.
    KelvoManager::setDialControl(activeDialer);
}

void SimulatedDialer::dial(const DialTarget& target, std::function<void(foundation::Expected<void>)> done) {
    {
        std::lock_guard lock(mutex_);
        dialled_.push_back(target);
        dialled_.back().password.clear();
    }
    // Called after the unlock, so the callback may dial again or read dialled().
    done({});
}

std::vector<DialTarget> SimulatedDialer::dialled() const {
    std::lock_guard lock(mutex_);
    return dialled_;
}

void SimulatedDialer::forget() {
    std::lock_guard lock(mutex_);
    dialled_.clear();
}

}  // namespace kelvosdk
