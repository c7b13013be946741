/*
 * Counts open connections per user and ties each count to a slot that lowers it again when
 * dropped.
 */
#include "xpc/ConnectionLimit.h"

namespace xpc {

ConnectionLimit::Slot ConnectionLimit::take(uid_t uid) {
    {
        std::lock_guard lock(mutex_);
        auto& count = open_[uid];
        if (count >= perUser) return nullptr;
        ++count;
    }
    // The slot's pointer is a mere non-null token. Its deleter holds the limit weakly, so a slot
    // may outlive it.
    std::weak_ptr<ConnectionLimit> weak = weak_from_this();
    return Slot(static_cast<void*>(this), [weak, uid](void*) {
        if (auto limit = weak.lock()) limit->release(uid);
    });
}

std::size_t ConnectionLimit::openFor(uid_t uid) const {
    std::lock_guard lock(mutex_);
    auto it = open_.find(uid);
    return it == open_.end() ? 0 : it->second;
}

void ConnectionLimit::release(uid_t uid) {
    std::lock_guard lock(mutex_);
    auto it = open_.find(uid);
    if (it != open_.end() && --it->second == 0) open_.erase(it);
}

}  // namespace xpc
