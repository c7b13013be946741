#pragma once

// At most so many open connections per user on a root service, so that one
// user cannot hold all of its threads and descriptors. A slot is held while
// the connection is open and given back when the slot is dropped.

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>

namespace xpc {

class ConnectionLimit final : public std::enable_shared_from_this<ConnectionLimit> {
public:
    static constexpr std::size_t perUser = 16;

    using Slot = std::shared_ptr<void>;
    // A slot for this user, or nothing when the user holds all of theirs.
    Slot take(uid_t uid);
    std::size_t openFor(uid_t uid) const;

private:
    void release(uid_t uid);
    mutable std::mutex mutex_;
    std::map<uid_t, std::size_t> open_;
};

}  // namespace xpc
